// The token menu of a row's title input as plain values and functions: what opens it, what it offers,
// how keys move it and what accepting an entry does to the text. The row keeps one `TokenMenu` value
// and draws its `state`; nothing here touches the page.

export type Trigger = '!' | '/' | '@';

export interface SuggestionItem {
  kind: 'item';
  /** The text inserted after the trigger. */
  value: string;
  /** Shown instead of the value. */
  displayLabel?: string;
  /** A token class of the rows, used to draw the label. */
  colorClass?: string;
}

export interface SuggestionSubmenu {
  kind: 'submenu';
  label: string;
  children: SuggestionItem[];
}

export type SuggestionEntry = SuggestionItem | SuggestionSubmenu;

export interface TokenMenuState {
  type: Trigger;
  /** The word typed after the trigger, in lower case. */
  partial: string;
  triggerIdx: number;
  selectedIdx: number;
  filtered: SuggestionEntry[];
  openSubmenu: string | null;
  subSelectedIdx: number;
}

export interface TokenMenu {
  /** Null while the menu is closed. */
  state: TokenMenuState | null;
  /** The length of the text at the previous change, to tell a deletion from typing. */
  lastLength: number;
}

export type MenuKeyResult = 'navigate' | 'accept' | 'dismiss' | null;

/** Where a row's entries come from, and which triggers it has switched on. */
export interface TokenSources {
  enabled: ReadonlySet<Trigger>;
  /** The entry list of a trigger, built afresh on each call so dates follow the current day. */
  entriesFor(trigger: Trigger): SuggestionEntry[];
}

export const CLOSED_MENU: TokenMenu = { state: null, lastLength: 0 };

export const PRIORITY_ENTRIES: readonly SuggestionItem[] = [
  { kind: 'item', value: 'high', colorClass: 'token-priority-high' },
  { kind: 'item', value: 'medium', colorClass: 'token-priority-med' },
  { kind: 'item', value: 'low', colorClass: 'token-priority-low' },
];

const DAY_WORDS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const;
export const DAY_SUBMENU_LABEL = 'Day';

/**
 * The "/" entries: today, tomorrow and the "Day" submenu. `dateText` turns a date word into its
 * DD-MM-YYYY text (the engine's grammar resolves it); a word it cannot place is left out.
 */
export function dateEntries(dateText: (word: string) => string | null): SuggestionEntry[] {
  const item = (word: string): SuggestionItem[] => {
    const value = dateText(word);
    return value ? [{ kind: 'item', value, displayLabel: word }] : [];
  };
  const days = DAY_WORDS.flatMap(item);
  const daySubmenu: SuggestionEntry[] =
    days.length > 0 ? [{ kind: 'submenu', label: DAY_SUBMENU_LABEL, children: days }] : [];
  return [...item('today'), ...item('tomorrow'), ...daySubmenu];
}

// A trigger at the start or after white space, then only the login/date/priority alphabet up to the caret.
const TOKEN_BEFORE_CARET = /(?:^|\s)([!@/])([a-z0-9-]*)$/i;

const startsWith = (text: string | undefined, partial: string) =>
  text !== undefined && text.toLowerCase().startsWith(partial);

function itemMatches(item: SuggestionItem, partial: string): boolean {
  return startsWith(item.value, partial) || startsWith(item.displayLabel, partial);
}

/** The entries a partial word keeps; a submenu stays whole when it or any child matches. */
export function filterEntries(entries: readonly SuggestionEntry[], partial: string): SuggestionEntry[] {
  if (partial === '') return [...entries];
  return entries.filter((entry) =>
    entry.kind === 'item'
      ? itemMatches(entry, partial)
      : startsWith(entry.label, partial) || entry.children.some((child) => itemMatches(child, partial)),
  );
}

/** Opens, narrows or closes the menu after the title changed to `text` with the caret at `caret`. */
export function onInputChange(
  menu: TokenMenu,
  text: string,
  caret: number,
  sources: TokenSources,
): TokenMenu {
  const deleted = text.length < menu.lastLength;
  const closed: TokenMenu = { state: null, lastLength: text.length };
  const match = TOKEN_BEFORE_CARET.exec(text.slice(0, caret));
  if (!match) return closed;
  const type = match[1] as Trigger;
  if (!sources.enabled.has(type)) return closed;
  // Deleting back into a token leaves a closed menu closed; an open one narrows as usual.
  if (deleted && menu.state === null) return closed;
  const partial = match[2]!.toLowerCase();
  const filtered = filterEntries(sources.entriesFor(type), partial);
  if (filtered.length === 0) return closed;

  const previous = menu.state;
  const submenuKept =
    previous?.openSubmenu != null &&
    filtered.some((entry) => entry.kind === 'submenu' && entry.label === previous.openSubmenu);
  return {
    lastLength: text.length,
    state: {
      type,
      partial,
      triggerIdx: caret - partial.length - 1,
      filtered,
      selectedIdx: previous === null ? 0 : Math.min(previous.selectedIdx, filtered.length - 1),
      openSubmenu: submenuKept ? previous.openSubmenu : null,
      subSelectedIdx: submenuKept ? previous.subSelectedIdx : 0,
    },
  };
}

function openSubmenuEntry(state: TokenMenuState): SuggestionSubmenu | null {
  const entry = state.filtered.find((e) => e.kind === 'submenu' && e.label === state.openSubmenu);
  return entry?.kind === 'submenu' ? entry : null;
}

/** A key's name while the menu may be open; modifiers are not looked at. */
export function onKeyDown(menu: TokenMenu, key: string): { menu: TokenMenu; result: MenuKeyResult } {
  const state = menu.state;
  if (state === null) return { menu, result: null };
  const next = (changes: Partial<TokenMenuState>) => ({
    menu: { ...menu, state: { ...state, ...changes } },
    result: 'navigate' as const,
  });

  const submenu = openSubmenuEntry(state);
  if (submenu !== null) {
    const last = Math.max(submenu.children.length - 1, 0);
    switch (key) {
      case 'ArrowDown':
        return next({ subSelectedIdx: Math.min(state.subSelectedIdx + 1, last) });
      case 'ArrowUp':
        return next({ subSelectedIdx: Math.max(state.subSelectedIdx - 1, 0) });
      case 'ArrowLeft':
      case 'Escape':
        return next({ openSubmenu: null, subSelectedIdx: 0 });
      case 'Enter':
      case 'Tab':
        return { menu, result: 'accept' };
      default:
        return { menu, result: null };
    }
  }

  const highlighted = state.filtered[state.selectedIdx];
  switch (key) {
    case 'ArrowDown':
      return next({ selectedIdx: Math.min(state.selectedIdx + 1, state.filtered.length - 1) });
    case 'ArrowUp':
      return next({ selectedIdx: Math.max(state.selectedIdx - 1, 0) });
    case 'ArrowRight':
    case 'Enter':
    case 'Tab':
      if (highlighted?.kind === 'submenu') return next({ openSubmenu: highlighted.label, subSelectedIdx: 0 });
      if (key === 'ArrowRight') return { menu, result: null };
      return { menu, result: highlighted ? 'accept' : null };
    case 'Escape':
      return { menu: dismiss(menu), result: 'dismiss' };
    default:
      return { menu, result: null };
  }
}

/** The value the highlighted child or item stands for; none on a submenu entry or a closed menu. */
export function getSelectedValue(menu: TokenMenu): string | null {
  const state = menu.state;
  if (state === null) return null;
  const submenu = openSubmenuEntry(state);
  if (submenu !== null) return submenu.children[state.subSelectedIdx]?.value ?? null;
  const entry = state.filtered[state.selectedIdx];
  return entry?.kind === 'item' ? entry.value : null;
}

/**
 * Replaces the partial token before the caret with the trigger, `value` and one space, and closes the
 * menu. A closed menu changes nothing.
 */
export function accept(
  menu: TokenMenu,
  text: string,
  caret: number,
  value: string,
): { text: string; caret: number; menu: TokenMenu } {
  const state = menu.state;
  if (state === null) return { text, caret, menu };
  const inserted = `${text.slice(0, state.triggerIdx)}${state.type}${value} `;
  return { text: inserted + text.slice(caret), caret: inserted.length, menu: dismiss(menu) };
}

export function dismiss(menu: TokenMenu): TokenMenu {
  return menu.state === null ? menu : { ...menu, state: null };
}

/** Highlights the submenu entry named `label` and opens it on its first child. */
export function openSubmenu(menu: TokenMenu, label: string): TokenMenu {
  const state = menu.state;
  if (state === null) return menu;
  const index = state.filtered.findIndex((e) => e.kind === 'submenu' && e.label === label);
  if (index < 0) return menu;
  if (state.openSubmenu === label && state.selectedIdx === index) return menu;
  return { ...menu, state: { ...state, selectedIdx: index, openSubmenu: label, subSelectedIdx: 0 } };
}
