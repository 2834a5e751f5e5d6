// Which triggers a row's title input answers and what each offers, from the page's flags, the open
// bucket's members and the engine's date grammar.
import { engine } from '../../engine/engine';
import {
  PRIORITY_ENTRIES,
  dateEntries,
  type SuggestionItem,
  type TokenSources,
  type Trigger,
} from './tokenMenuModel';

export interface TokenOptions {
  dueDateEnabled: boolean;
  mentionEnabled: boolean;
  mentions: readonly SuggestionItem[];
}

/** The engine places each date word, so the menu offers exactly the dates the grammar will store. */
export function engineDateText(word: string): string | null {
  const date = engine().resolveDate(word);
  return date === null ? null : engine().formatDate(date) || null;
}

export function makeTokenSources(
  { dueDateEnabled, mentionEnabled, mentions }: TokenOptions,
  dateText: (word: string) => string | null = engineDateText,
): TokenSources {
  const enabled = new Set<Trigger>(['!']);
  if (dueDateEnabled) enabled.add('/');
  // Someone alone in a bucket has nobody to mention, so "@" stays plain text for them.
  if (mentionEnabled && mentions.length > 0) enabled.add('@');
  return {
    enabled,
    entriesFor(trigger) {
      switch (trigger) {
        case '!':
          return [...PRIORITY_ENTRIES];
        case '/':
          return dateEntries(dateText);
        case '@':
          return [...mentions];
      }
    },
  };
}
