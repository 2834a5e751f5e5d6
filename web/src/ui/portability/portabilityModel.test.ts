import { describe, expect, it } from 'vitest';
import { dispositionFileName } from '../../sync/portabilityApi';
import {
  fitsOneUndoStep,
  bucketNameFromFile,
  exportFileName,
  guessImportFormat,
  importedText,
  previewText,
} from './portabilityModel';

describe('file names', () => {
  it.each([
    ['attachment; filename="Work plans.opml"', 'Work plans.opml'],
    [`attachment; filename="Caf_.md"; filename*=UTF-8''Caf%C3%A9.md`, 'Café.md'],
    [`attachment; filename="x.json"; filename*=UTF-8''..%2F..%2Fevil.json`, 'evil.json'],
    [`attachment; filename*=UTF-8''%E0%A4.md; filename="plain.md"`, 'plain.md'],
    ['inline', null],
    [null, null],
  ])('the server names %s as %s', (header, expected) => {
    expect(dispositionFileName(header)).toBe(expected);
  });

  it.each([
    ['Work', 'opml', 'Work.opml'],
    ['a/b: c?', 'markdown', 'a_b_ c_.md'],
    ['   ', 'json', 'bucket.json'],
    ['tab\there', 'opml', 'tab_here.opml'],
  ] as const)('an export of %s as %s is saved as %s', (name, format, expected) => {
    expect(exportFileName(name, format)).toBe(expected);
  });

  it('a new bucket takes the file name without its extension', () => {
    expect(bucketNameFromFile('Trip plan.opml')).toBe('Trip plan');
  });
});

describe('guessImportFormat', () => {
  it.each([
    ['list.OPML', 'anything', 'opml'],
    ['notes.md', '', 'markdown'],
    ['backup.json', '', 'json'],
    ['plain.txt', '- looks like a list', 'text'],
    [null, '  <?xml version="1.0"?><opml/>', 'opml'],
    [null, '[{"id": "x"}]', 'json'],
    [null, 'Intro\n- [ ] item', 'markdown'],
    ['no-extension', 'A\n\tB', 'text'],
  ] as const)('%s holding %j is %s', (name, text, expected) => {
    expect(guessImportFormat(name, text)).toBe(expected);
  });
});

describe('previewText', () => {
  const summary = (levels: number[]) => ({
    format: 'text',
    count: levels.reduce((a, b) => a + b, 0),
    levels,
    longestTitleBytes: 1,
  });

  it.each([
    [summary([1]), true, '1 task, all at the top level.'],
    [summary([2, 5, 1]), true, '8 tasks in 3 levels: 2 at level 1, 5 at level 2, 1 at level 3.'],
    [
      summary([1, 1, 1, 1, 1, 2, 3]),
      true,
      '10 tasks in 7 levels: 1 at level 1, 1 at level 2, 1 at level 3, 1 at level 4, 1 at level 5, ' +
        '5 deeper, down to level 7.',
    ],
    [summary([]), false, 'This file holds no tasks.'],
    [{ error: 'not a valid OPML file' }, false, 'This file cannot be imported: not a valid OPML file'],
  ])('%j', (outline, ok, text) => {
    expect(previewText(outline)).toEqual({ ok, text });
  });

  it('says how many were created where', () => {
    expect(importedText(1, 'Trip')).toBe('Imported 1 task into “Trip”.');
    expect(importedText(1200, 'Trip')).toBe('Imported 1,200 tasks into “Trip”.');
  });
});

describe('fitsOneUndoStep', () => {
  it.each([
    ['a small file into a loaded list', 3, 100, 10, true],
    ['the most tasks one step takes', 2000, 100, 10, true],
    ['one task more', 2001, 100, 10, false],
    ['a text too long for one room message', 10, 256 * 1024 + 1, 10, false],
    ['a list still loading', 3, 100, null, false],
    ['a file that would overfill the bucket', 10, 100, 49_995, false],
    ['nothing to import', 0, 0, 10, false],
  ])('%s', (_, count, chars, loaded, fits) => {
    expect(fitsOneUndoStep(count, chars, loaded)).toBe(fits);
  });
});
