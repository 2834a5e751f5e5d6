import { describe, expect, it } from 'vitest';
import { editAllowed, isSafeLink, knownLanguage, NOTES_HTML_BYTE_LIMIT, utf8Length } from './notesRules';

describe('links in notes', () => {
  it.each([
    ['https://example.org/a?b#c', true],
    ['http://example.org', true],
    ['mailto:ada@example.org', true],
    ['HTTPS://EXAMPLE.ORG', true],
    ['javascript:alert(1)', false],
    [' javascript:alert(1)', false],
    ['java\tscript:alert(1)', false],
    ['JaVaScRiPt:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['vbscript:x', false],
    ['file:///etc/passwd', false],
    ['/relative/path', false],
    ['example.org', false],
    ['', false],
  ])('%j is kept: %s', (href, kept) => expect(isSafeLink(href)).toBe(kept));
});

describe('code block languages', () => {
  it.each([
    ['python', 'python'],
    ['php-template', 'php-template'],
    ['js', null],
    ['x" onmouseover="alert(1)', null],
    [undefined, null],
    [7, null],
  ])('%j names %j', (name, language) => expect(knownLanguage(name)).toBe(language));
});

describe('the size of a note', () => {
  const side = (characters: number, htmlBytes: number) => ({ characters, htmlBytes: () => htmlBytes });
  it.each([
    [side(0, 7), side(10_000, 10_007), 'ok'],
    [side(10_000, 10_007), side(10_001, 10_008), 'characters'],
    // A longer note written elsewhere may be cut down but not grown.
    [side(12_000, 12_007), side(11_999, 12_006), 'ok'],
    [side(12_000, 12_007), side(12_001, 12_008), 'characters'],
    [side(100, 1000), side(101, NOTES_HTML_BYTE_LIMIT + 1), 'size'],
    [side(100, NOTES_HTML_BYTE_LIMIT + 9), side(99, NOTES_HTML_BYTE_LIMIT + 1), 'ok'],
  ])('%j → %j is %s', (before, after, verdict) => expect(editAllowed(before, after)).toBe(verdict));

  it.each([
    ['abc', 3],
    ['é', 2],
    ['→', 3],
    ['🚀', 4],
  ])('%j is %d bytes', (text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });
});
