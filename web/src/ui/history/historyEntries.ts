// How the History panel words a change set: who made it, what it touched, when, and under which day.
// Pure functions of the change, the logins found so far and the open list, so they test without a page.
import type { ChangeAuthor, HistoryChange } from '../../sync/historyApi';
import { ageText } from '../age';

/** The most task titles an entry names before it counts the rest. */
export const TITLES_SHOWN = 3;
/** Changes asked for per page of history. */
export const HISTORY_PAGE = 50;

/** "maya", "maya via assistant"; a login not found yet or gone reads "someone". */
export function authorText(author: ChangeAuthor, login: string | null | undefined): string {
  const who = login ?? (author.uid === null ? 'the server' : 'someone');
  return author.agent ? `${who} via assistant` : who;
}

const tasks = (n: number) => `${n} ${n === 1 ? 'task' : 'tasks'}`;

/** A task of the open list by id: its title and row, or null when it is not there. */
export type TaskLookup = (id: string) => { title: string; index: number } | null;

/**
 * What a change touched: the titles of the tasks still in the list in list order (at most
 * `TITLES_SHOWN`, quoted), then a count of the rest, which includes tasks no longer there; only a count
 * when none is.
 */
export function touchedText(taskIds: readonly string[], lookup: TaskLookup): string {
  const found = taskIds
    .map(lookup)
    .filter((task) => task !== null)
    .sort((a, b) => a.index - b.index)
    .slice(0, TITLES_SHOWN);
  const titles = found.map(({ title }) => `“${title.trim() === '' ? 'untitled' : title}”`);
  if (titles.length === 0) return tasks(taskIds.length);
  const rest = taskIds.length - titles.length;
  const named = titles.length === 1 ? titles[0]! : `${titles.slice(0, -1).join(', ')} and ${titles.at(-1)!}`;
  return rest > 0 ? `${titles.join(', ')} and ${rest} more` : named;
}

/** One row of the panel, ready to draw. */
export interface EntryView {
  seq: number;
  at: number;
  author: string;
  agent: boolean;
  touched: string;
  age: string;
}

export function entryView(
  change: HistoryChange,
  loginOf: (uid: string) => string | null | undefined,
  lookup: TaskLookup,
  now: number,
): EntryView {
  return {
    seq: change.seq,
    at: change.at,
    author: authorText(change.author, change.author.uid === null ? null : loginOf(change.author.uid)),
    agent: change.author.agent === true,
    touched: touchedText(change.taskIds, lookup),
    age: ageText(change.at, now),
  };
}

const startOfDay = (ms: number) => {
  const day = new Date(ms);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
};

/** "Today", "Yesterday", or the local date ("Mar 5", with the year when it is not this year's). */
export function dayLabel(at: number, now: number): string {
  const today = startOfDay(now);
  const day = startOfDay(at);
  if (day === today) return 'Today';
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return 'Yesterday';
  const sameYear = new Date(at).getFullYear() === new Date(now).getFullYear();
  return new Date(at).toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    ...(sameYear ? {} : { year: 'numeric' }),
  });
}

export interface DayGroup<T> {
  label: string;
  entries: T[];
}

/** Newest-first entries in runs of one local day each, in the same order. */
export function groupByDay<T extends { at: number }>(entries: readonly T[], now: number): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  for (const entry of entries) {
    const label = dayLabel(entry.at, now);
    const last = groups.at(-1);
    if (last?.label === label) last.entries.push(entry);
    else groups.push({ label, entries: [entry] });
  }
  return groups;
}

/**
 * Adds an older page to what is shown, dropping numbers already there (a change stored between two
 * requests moves the pages by one), and says whether there may be more.
 */
export function appendPage(
  shown: readonly HistoryChange[],
  page: readonly HistoryChange[],
  pageSize: number,
): { changes: HistoryChange[]; hasMore: boolean } {
  const seen = new Set(shown.map((change) => change.seq));
  return {
    changes: [...shown, ...page.filter((change) => !seen.has(change.seq))],
    hasMore: page.length === pageSize,
  };
}

/** The server answers the current number when a restore found nothing to change. */
export function restoreChangedNothing(answeredSeq: number, newestSeqBefore: number | null): boolean {
  return newestSeqBefore !== null && answeredSeq <= newestSeqBefore;
}
