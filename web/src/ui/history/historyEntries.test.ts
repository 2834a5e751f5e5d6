import { describe, expect, it } from 'vitest';
import type { HistoryChange } from '../../sync/historyApi';
import {
  appendPage,
  authorText,
  dayLabel,
  entryView,
  groupByDay,
  restoreChangedNothing,
  touchedText,
} from './historyEntries';

const ORDER = ['a', 'b', 'c', 'd'];
const titles: Record<string, string> = { a: 'Plan launch', b: 'Write notes', c: 'Ship', d: '  ' };
const lookup = (id: string) => (id in titles ? { title: titles[id]!, index: ORDER.indexOf(id) } : null);
const change = (seq: number, at: number, fields: Partial<HistoryChange> = {}): HistoryChange => ({
  seq,
  at,
  author: { uid: 'u1' },
  taskIds: [],
  ...fields,
});

describe('authorText', () => {
  it.each([
    [{ uid: 'u1' }, 'maya', 'maya'],
    [{ uid: 'u1', agent: true }, 'maya', 'maya via assistant'],
    [{ uid: 'u1', agent: true }, null, 'someone via assistant'],
    [{ uid: null }, undefined, 'the server'],
  ])('%j with login %j reads %j', (author, login, expected) => {
    expect(authorText(author, login)).toBe(expected);
  });
});

describe('touchedText', () => {
  it.each([
    [['a'], '“Plan launch”'],
    // In list order, whatever order the change names them in.
    [['b', 'a'], '“Plan launch” and “Write notes”'],
    [['a', 'b', 'c'], '“Plan launch”, “Write notes” and “Ship”'],
    // Past three titles, and tasks no longer in the list, are counted.
    [['a', 'b', 'c', 'gone'], '“Plan launch”, “Write notes”, “Ship” and 1 more'],
    [['gone', 'a'], '“Plan launch” and 1 more'],
    [['gone'], '1 task'],
    [['gone', 'lost'], '2 tasks'],
    [[], '0 tasks'],
    [['d'], '“untitled”'],
  ])('%j → %s', (ids, expected) => {
    expect(touchedText(ids, lookup)).toBe(expected);
  });
});

describe('days', () => {
  const now = new Date(2026, 2, 10, 9, 30).getTime();
  it.each([
    [new Date(2026, 2, 10, 0, 0).getTime(), 'Today'],
    [new Date(2026, 2, 9, 23, 59).getTime(), 'Yesterday'],
    [new Date(2026, 2, 1, 12, 0).getTime(), 'Mar 1'],
    [new Date(2025, 11, 31, 12, 0).getTime(), 'Dec 31, 2025'],
  ])('%d is %s', (at, label) => {
    expect(dayLabel(at, now)).toBe(label);
  });

  it('groups newest-first entries into runs of one day, in order', () => {
    const entries = [
      change(5, new Date(2026, 2, 10, 9).getTime()),
      change(4, new Date(2026, 2, 10, 1).getTime()),
      change(3, new Date(2026, 2, 9, 22).getTime()),
      change(2, new Date(2026, 2, 1, 8).getTime()),
    ];
    expect(groupByDay(entries, now).map((g) => [g.label, g.entries.map((e) => e.seq)])).toEqual([
      ['Today', [5, 4]],
      ['Yesterday', [3]],
      ['Mar 1', [2]],
    ]);
  });
});

describe('entryView', () => {
  it('names the author by login, marks an assistant, and says what and when', () => {
    const now = Date.now();
    const view = entryView(
      change(7, now - 5 * 60_000, { author: { uid: 'u2', agent: true }, taskIds: ['a', 'gone'] }),
      (uid) => (uid === 'u2' ? 'ana' : null),
      lookup,
      now,
    );
    expect(view).toEqual({
      seq: 7,
      at: now - 5 * 60_000,
      author: 'ana via assistant',
      agent: true,
      touched: '“Plan launch” and 1 more',
      age: '5m ago',
    });
  });
});

describe('paging and restore outcome', () => {
  it('appends an older page without repeating numbers, and stops at a short page', () => {
    const shown = [change(9, 9), change(8, 8)];
    // A change stored between the two requests shifted the page by one.
    const page = [change(8, 8), change(7, 7)];
    expect(appendPage(shown, page, 2)).toEqual({
      changes: [change(9, 9), change(8, 8), change(7, 7)],
      hasMore: true,
    });
    expect(appendPage(shown, [change(7, 7)], 2).hasMore).toBe(false);
  });

  it.each([
    [12, 11, false],
    [11, 11, true],
    [10, 11, true],
    [1, null, false],
  ])('answer %d after newest %j: nothing changed is %j', (answered, newest, nothing) => {
    expect(restoreChangedNothing(answered, newest)).toBe(nothing);
  });
});
