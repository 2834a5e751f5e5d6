import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Bucket } from '../../sync/bucketApi';
import {
  bucketEntries,
  chipsFor,
  COMMANDS,
  countLine,
  inboxHeader,
  inboxLabel,
  matchingCommands,
  nextHeading,
  nextLabel,
  queryFacts,
  replaceLastWord,
} from './commandBarModel';
import { commandBarReducer, HighlightTimer, INITIAL_COMMAND_BAR, type Highlight } from './commandBarState';

const TAGS = ['api', 'backend', 'bug', 'build', 'bundle', 'bus', 'busy', 'ui'];

describe('suggestion chips for the word being typed', () => {
  it.each([
    ['fix #b', ['#backend', '#bug', '#build', '#bundle', '#bus', '#busy']],
    ['#bu', ['#bug', '#build', '#bundle', '#bus', '#busy']],
    ['#BU', ['#bug', '#build', '#bundle', '#bus', '#busy']],
    ['#u', ['#ui']],
    ['#zz', []],
    ['!', ['!high', '!med', '!low']],
    ['!m', ['!med']],
    ['!medium', ['!med']],
    ['!x', []],
    ['/t', ['/today', '/tomorrow', '/tue', '/thu']],
    ['/tod', ['/today']],
    ['plain', []],
    ['', []],
    ['#ui ', []],
  ])('%j offers %j', (query, chips) => {
    expect(chipsFor(queryFacts(query).lastWord, () => TAGS)).toEqual(chips);
  });

  it('lists the bucket tags only for a "#" word', () => {
    const tags = vi.fn(() => TAGS);
    chipsFor('!m', tags);
    chipsFor('/to', tags);
    expect(tags).not.toHaveBeenCalled();
  });

  it.each([
    ['!m', '!med', '!med '],
    ['fix  login #u', '#ui', 'fix  login #ui '],
    ['a\tb /to', '/today', 'a b /today '],
  ])('activating a chip in %j gives %j', (query, chip, after) => {
    expect(replaceLastWord(query, chip)).toBe(after);
  });
});

describe('query facts', () => {
  it.each([
    ['  ', { blank: true, commandMode: false, lastWord: '', lowered: '' }],
    ['>the', { blank: false, commandMode: true, commandText: 'the', lowered: '>the' }],
    ['> ', { commandMode: true, commandText: '' }],
    ['Fix Login', { lastWord: 'Login', lowered: 'fix login' }],
  ])('%j', (query, facts) => {
    expect(queryFacts(query)).toMatchObject(facts);
  });
});

const bucket = (bucketId: string, name: string): Bucket => ({ bucketId, name, isOwner: true });
const BUCKETS = [bucket('a', 'Work'), bucket('b', 'Personal'), bucket('c', 'The garden')];

describe('the Buckets group', () => {
  it.each([
    // Asked for by word, by a name, or by command mode; the active bucket is never offered.
    ['swi', ['b', 'c']],
    ['Buc', ['b', 'c']],
    ['pers', ['b']],
    ['>', ['b', 'c']],
    ['>the', ['c']],
    ['>zzz', null],
    ['wor', null], // the active bucket's name is no match
    ['e', null], // one character names no bucket
    ['deploy', null],
  ])('%j lists %j', (query, ids) => {
    expect(bucketEntries(queryFacts(query), BUCKETS, 'a')?.map((b) => b.bucketId) ?? null).toEqual(ids);
  });

  it('is never drawn with a single bucket', () => {
    expect(bucketEntries(queryFacts('swi'), [bucket('a', 'Work')], 'a')).toBeNull();
  });
});

describe('the Commands group', () => {
  const ids = (query: string) => matchingCommands(queryFacts(query))?.map((c) => c.id) ?? null;
  it.each([
    ['', COMMANDS.length],
    ['>', COMMANDS.length],
    ['> ', COMMANDS.length],
  ])('%j lists every command', (query, count) => {
    expect(ids(query)).toHaveLength(count);
  });
  it.each([
    ['the', ['toggle-theme']],
    ['>the', ['toggle-theme']],
    ['>THE', ['toggle-theme']],
    ['for y', ['inbox']],
    ['new', ['new-bucket']],
    ['k', ['keyboard-shortcuts']],
    ['restore', ['history']],
    ['>hist', ['history']],
    ['>export', ['export-bucket']],
    ['opml', ['export-bucket', 'import']],
    ['imp', ['import']],
    ['login', null],
    ['>login', []],
  ])('%j lists %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});

describe('labels', () => {
  it.each([
    [{ total: 0, overdue: 0 }, 'Next: all caught up ✓'],
    [{ total: 1, overdue: 0 }, 'Next: 1 thing'],
    [{ total: 5, overdue: 2 }, 'Next: 5 things, 2 overdue'],
  ])('next %j', (summary, label) => expect(nextLabel(summary)).toBe(label));

  it.each([
    [{ total: 0, overdue: 0, invites: 0 }, 'Inbox: all clear ✓'],
    [{ total: 3, overdue: 2, invites: 1 }, 'Inbox — 3'],
  ])('inbox %j', (summary, label) => expect(inboxLabel(summary)).toBe(label));

  it.each([
    [0, 0, 'Inbox — all clear'],
    [4, 0, 'Inbox — 4 overdue'],
    [0, 1, 'Inbox — 1 invite'],
    [2, 3, 'Inbox — 2 overdue, 3 invites'],
  ])('inbox header with %d overdue and %d invites', (overdue, invites, text) => {
    expect(inboxHeader(overdue, invites)).toBe(text);
  });

  it('counts the Next items due before today', () => {
    const today = new Date(2026, 11, 15).getTime();
    const item = (dueDate: number | null) => ({ taskId: 'x', title: 'x', status: 'todo' as const, dueDate });
    expect(nextHeading([item(today - 1), item(today), item(null)], today)).toBe('Next · 3 things, 1 overdue');
    expect(nextHeading([item(today)], today)).toBe('Next · 1 thing');
  });

  it.each([
    [8, 20, '8 of 20 — refine search'],
    [8, 8, null],
    [3, 3, null],
  ])('%d shown of %d', (shown, total, line) => expect(countLine(shown, total)).toBe(line));
});

describe('the bar state', () => {
  it('forgets every mode on close but keeps them when opening', () => {
    let state = commandBarReducer(INITIAL_COMMAND_BAR, { type: 'setInboxMode', on: true });
    state = commandBarReducer(state, { type: 'toggleInboxGroup', name: 'overdue' });
    state = commandBarReducer(state, { type: 'setOpen', open: true });
    expect(state).toMatchObject({ open: true, inboxMode: true });
    expect([...state.expandedInboxGroups]).toEqual(['overdue']);
    state = commandBarReducer(state, { type: 'setNextMode', on: true });
    state = commandBarReducer(state, { type: 'setNextItems', items: [] });
    state = commandBarReducer(state, { type: 'toggle' });
    expect(state).toEqual({ ...INITIAL_COMMAND_BAR, expandedInboxGroups: new Set() });
  });

  it('empties the expanded groups whenever the Inbox is entered or left, and leaving Next drops its reply', () => {
    let state = commandBarReducer(INITIAL_COMMAND_BAR, { type: 'toggleInboxGroup', name: 'invites' });
    state = commandBarReducer(state, { type: 'setInboxMode', on: false });
    expect(state.expandedInboxGroups.size).toBe(0);
    state = commandBarReducer(state, { type: 'setNextMode', on: true });
    state = commandBarReducer(state, { type: 'setNextLoading', on: true });
    state = commandBarReducer(state, { type: 'setNextMode', on: false });
    expect(state).toMatchObject({ nextMode: false, nextItems: null, nextLoading: false });
  });
});

describe('the jump highlight', () => {
  afterEach(() => vi.useRealTimers());

  it('lasts its full time after a second jump, with a new token', () => {
    vi.useFakeTimers();
    const seen: (Highlight | null)[] = [];
    const timer = new HighlightTimer((h) => seen.push(h));
    timer.flash('a');
    vi.advanceTimersByTime(1000);
    timer.flash('a');
    vi.advanceTimersByTime(1000);
    // The first jump's timer would have cleared it by now.
    expect(seen).toEqual([
      { taskId: 'a', token: 1 },
      { taskId: 'a', token: 2 },
    ]);
    vi.advanceTimersByTime(500);
    expect(seen.at(-1)).toBeNull();
  });
});
