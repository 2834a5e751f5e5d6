// What the command bar lists for a query, as pure functions of the query and the page's data. The
// bar draws exactly what these answer; the search itself and the suggestion lists are the engine's.
import type { InboxSummary, NextItem, NextSummary } from '../../engine/types';
import type { Bucket } from '../../sync/bucketApi';

export type CommandId =
  | 'next'
  | 'inbox'
  | 'open-settings'
  | 'toggle-theme'
  | 'new-bucket'
  | 'keyboard-shortcuts'
  | 'history'
  | 'export-bucket'
  | 'import';

export interface Command {
  id: CommandId;
  label: string;
  hint: string | null;
  keywords: readonly string[];
}

export const COMMANDS: readonly Command[] = [
  {
    id: 'next',
    label: 'Next — smart task suggestions',
    hint: null,
    keywords: ['next', 'suggest', 'recommend', 'what', 'actionable', 'today'],
  },
  {
    id: 'inbox',
    label: 'Inbox — overdue & invites',
    hint: null,
    keywords: ['inbox', 'for you', 'overdue', 'invites', 'urgent'],
  },
  { id: 'open-settings', label: 'Open settings', hint: ',', keywords: ['settings', 'preferences', 'config'] },
  { id: 'toggle-theme', label: 'Toggle theme', hint: '⌘D', keywords: ['theme', 'dark', 'light', 'mode'] },
  { id: 'new-bucket', label: 'New bucket', hint: null, keywords: ['bucket', 'create', 'new', 'workspace'] },
  {
    id: 'keyboard-shortcuts',
    label: 'Keyboard shortcuts',
    hint: '?',
    keywords: ['shortcuts', 'keyboard', 'keys', 'help'],
  },
  {
    id: 'history',
    label: 'History',
    hint: null,
    keywords: ['history', 'changes', 'restore', 'who', 'log'],
  },
  {
    id: 'export-bucket',
    label: 'Export bucket…',
    hint: null,
    keywords: ['export', 'download', 'backup', 'save', 'opml', 'markdown', 'json'],
  },
  { id: 'import', label: 'Import…', hint: null, keywords: ['import', 'upload', 'opml', 'markdown', 'json'] },
];

export const COMMAND_BY_ID = Object.fromEntries(COMMANDS.map((c) => [c.id, c])) as Record<CommandId, Command>;

/** The facts about a query that decide what the main list shows. */
export interface QueryFacts {
  query: string;
  /** The text after the last white-space character. */
  lastWord: string;
  blank: boolean;
  /** The query starts with ">". */
  commandMode: boolean;
  /** In command mode, the rest after ">", trimmed. */
  commandText: string;
  /** Lower case, trimmed. */
  lowered: string;
}

export function queryFacts(query: string): QueryFacts {
  const lastSpace = Math.max(...[...query.matchAll(/\s/g)].map((m) => m.index), -1);
  const commandMode = query.startsWith('>');
  return {
    query,
    lastWord: query.slice(lastSpace + 1),
    blank: query.trim() === '',
    commandMode,
    commandText: commandMode ? query.slice(1).trim() : '',
    lowered: query.toLowerCase().trim(),
  };
}

export const CHIP_TAG_LIMIT = 6;
const PRIORITY_CHIPS = ['!high', '!med', '!low'];
const DATE_CHIPS = [
  '/today',
  '/tomorrow',
  '/overdue',
  '/mon',
  '/tue',
  '/wed',
  '/thu',
  '/fri',
  '/sat',
  '/sun',
];

/**
 * Completions for the word being typed. `tags` is asked only for a "#" word, since listing the bucket's
 * tags walks the whole list; it answers them distinct and sorted by code unit.
 */
export function chipsFor(lastWord: string, tags: () => readonly string[]): string[] {
  const word = lastWord.toLowerCase();
  if (word.startsWith('#')) {
    const rest = word.slice(1);
    const found: string[] = [];
    for (const tag of tags()) {
      if (!tag.startsWith(rest)) continue;
      found.push(`#${tag}`);
      if (found.length === CHIP_TAG_LIMIT) break;
    }
    return found;
  }
  // "!m" offers "!med", and so does the complete "!medium".
  if (word.startsWith('!')) return PRIORITY_CHIPS.filter((c) => c.startsWith(word) || word.startsWith(c));
  if (word.startsWith('/')) return DATE_CHIPS.filter((c) => c.startsWith(word));
  return [];
}

/** The query with its last word replaced by a completion, ready for the next word. */
export function replaceLastWord(query: string, completion: string): string {
  const words = query.split(/\s/);
  words[words.length - 1] = completion;
  return `${words.join(' ')} `;
}

/**
 * The "Buckets" group: the other buckets to switch to, or null when the group is not drawn. Shown for
 * "buc"/"swi", a query found in another bucket's name, or command mode; never with a single bucket.
 */
export function bucketEntries(
  facts: QueryFacts,
  buckets: readonly Bucket[],
  activeBucketId: string | null,
): Bucket[] | null {
  if (buckets.length < 2) return null;
  const others = buckets.filter((b) => b.bucketId !== activeBucketId);
  const nameHas = (text: string) => (b: Bucket) => b.name.toLowerCase().includes(text);
  const nameMatch = facts.lowered.length >= 2 && others.some(nameHas(facts.lowered));
  const asked = facts.lowered.includes('buc') || facts.lowered.includes('swi');
  if (!asked && !nameMatch && !facts.commandMode) return null;
  let shown = others;
  if (facts.commandMode && facts.commandText !== '')
    shown = others.filter(nameHas(facts.commandText.toLowerCase()));
  else if (nameMatch) shown = others.filter(nameHas(facts.lowered));
  return shown.length > 0 ? shown : null;
}

/** The "Commands" group, or null when it is not drawn. */
export function matchingCommands(facts: QueryFacts): Command[] | null {
  const startsWith = (text: string) => (c: Command) => c.keywords.some((k) => k.startsWith(text));
  if (facts.blank) return [...COMMANDS];
  if (facts.commandMode) {
    const text = facts.commandText.toLowerCase();
    return text === '' ? [...COMMANDS] : COMMANDS.filter(startsWith(text));
  }
  const found = COMMANDS.filter(startsWith(facts.lowered));
  return found.length > 0 ? found : null;
}

const things = (n: number) => `${n} ${n === 1 ? 'thing' : 'things'}`;

export function nextLabel({ total, overdue }: NextSummary): string {
  if (total === 0) return 'Next: all caught up ✓';
  return `Next: ${things(total)}${overdue > 0 ? `, ${overdue} overdue` : ''}`;
}

export function inboxLabel({ total }: InboxSummary): string {
  return total === 0 ? 'Inbox: all clear ✓' : `Inbox — ${total}`;
}

/** The Next list's heading: its items, and those due before the start of today. */
export function nextHeading(items: readonly NextItem[], startOfToday: number): string {
  const overdue = items.filter((item) => item.dueDate !== null && item.dueDate < startOfToday).length;
  return `Next · ${things(items.length)}${overdue > 0 ? `, ${overdue} overdue` : ''}`;
}

export function inboxHeader(overdue: number, invites: number): string {
  const parts: string[] = [];
  if (overdue > 0) parts.push(`${overdue} overdue`);
  if (invites > 0) parts.push(`${invites} ${invites === 1 ? 'invite' : 'invites'}`);
  return `Inbox — ${parts.length > 0 ? parts.join(', ') : 'all clear'}`;
}

/** "3 of 20 — refine search" when the results shown are not all. */
export function countLine(shown: number, total: number): string | null {
  return total > shown ? `${shown} of ${total} — refine search` : null;
}
