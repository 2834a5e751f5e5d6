import { describe, expect, it, vi } from 'vitest';
import { BUCKET_MAX_TASKS, PASTE_MAX_TASKS, TITLE_MAX_BYTES } from '../../core/limits';
import type { OutlineSummary } from '../../engine/types';
import { clipboardOutline, pasteIntoRow, pasteRefusal } from './outlinePaste';

const clipboard = (entries: Record<string, string>) => ({
  types: Object.keys(entries),
  getData: (type: string) => entries[type] ?? '',
});

const OPML = '<?xml version="1.0"?>\n<opml version="2.0"><body><outline text="A"/></body></opml>';

describe('clipboardOutline', () => {
  it.each([
    ['plain text only', { 'text/plain': 'A\n\tB' }, 'A\n\tB'],
    ['an OPML type beside the plain text', { 'text/plain': 'A', 'text/x-opml': OPML }, OPML],
    ['OPML offered as XML', { 'text/plain': 'A', 'application/xml': OPML }, OPML],
    ['XML that is not OPML', { 'text/plain': 'A', 'application/xml': '<svg/>' }, 'A'],
    ['HTML is never taken', { 'text/plain': 'A', 'text/html': '<opml>' }, 'A'],
  ])('%s', (_, entries, expected) => {
    expect(clipboardOutline(clipboard(entries))).toBe(expected);
  });
});

const summary = (count: number, longestTitleBytes = 10): OutlineSummary => ({
  format: 'text',
  count,
  levels: [count],
  longestTitleBytes,
});

describe('pasteRefusal', () => {
  it.each<[string, OutlineSummary, number, RegExp | null]>([
    ['a readable outline within the limits', summary(3), 10, null],
    ['the most one message takes', summary(PASTE_MAX_TASKS), 0, null],
    [
      'an unreadable text',
      { error: 'nesting deeper than 1000 levels' },
      0,
      /nesting deeper than 1000 levels/,
    ],
    [
      'more than one message takes',
      summary(PASTE_MAX_TASKS + 1),
      0,
      /at most 5,000 tasks; this outline has 5,001/,
    ],
    ['a bucket that would be over full', summary(2), BUCKET_MAX_TASKS - 1, /would make 50,001/],
    ['a title over the limit', summary(2, TITLE_MAX_BYTES + 1), 0, /at most 10,240 bytes/],
  ])('%s', (_, outline, loaded, expected) => {
    const refusal = pasteRefusal(outline, loaded);
    if (expected === null) expect(refusal).toBeNull();
    else expect(refusal).toMatch(expected);
  });
});

describe('pasteIntoRow', () => {
  const target = (outline: OutlineSummary, inserted = outline && 'count' in outline ? outline.count : 0) => ({
    isOutlineText: (text: string) => text.trim().includes('\n'),
    outlineSummary: vi.fn((_text: string | Uint8Array, _format: string) => outline),
    loadedTasks: () => 5,
    pasteOutline: vi.fn((_taskId: string, _text: string) => inserted),
  });

  it('leaves a single line to the title input', () => {
    const t = target(summary(1));
    const notify = vi.fn();
    expect(pasteIntoRow(t, 'a', 'one line\n', notify)).toBe(false);
    expect(t.pasteOutline).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
  });

  it('inserts an outline within the limits without a word', () => {
    const t = target(summary(2));
    const notify = vi.fn();
    expect(pasteIntoRow(t, 'a', 'A\n\tB', notify)).toBe(true);
    expect(t.pasteOutline).toHaveBeenCalledWith('a', 'A\n\tB');
    expect(notify).not.toHaveBeenCalled();
  });

  it('refuses an outline past a limit, says why and changes nothing', () => {
    const t = target(summary(PASTE_MAX_TASKS + 1));
    const notify = vi.fn();
    expect(pasteIntoRow(t, 'a', 'A\nB', notify)).toBe(true);
    expect(t.pasteOutline).not.toHaveBeenCalled();
    expect(notify).toHaveBeenCalledWith(expect.stringMatching(/Nothing was pasted/));
  });

  it('says so when the row is gone by the time the paste runs', () => {
    const t = target(summary(2), 0);
    const notify = vi.fn();
    expect(pasteIntoRow(t, 'gone', 'A\nB', notify)).toBe(true);
    expect(notify).toHaveBeenCalledWith(expect.stringMatching(/gone/));
  });

  it('hands a long outline to the engine as bytes', () => {
    const t = target(summary(2));
    const long = `A\n${'x'.repeat(5000)}`;
    pasteIntoRow(t, 'a', long, vi.fn());
    expect(t.outlineSummary.mock.calls[0]![0]).toBeInstanceOf(Uint8Array);
  });
});
