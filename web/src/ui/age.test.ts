import { describe, expect, it } from 'vitest';
import { ageText, tokenAgeText } from './age';
import { initialsOf } from './settings/initials';

const NOW = Date.UTC(2026, 2, 20, 12, 0, 0);
const MIN = 60_000;

describe('ageText', () => {
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [MIN, '1m ago'],
    [59 * MIN + 59_999, '59m ago'],
    [60 * MIN, '1h ago'],
    [24 * 60 * MIN - 1, '23h ago'],
    [24 * 60 * MIN, '1d ago'],
    [9 * 24 * 60 * MIN, '9d ago'],
  ])('%i ms ago reads %s', (elapsed, text) => {
    expect(ageText(NOW - elapsed, NOW)).toBe(text);
  });
});

describe('tokenAgeText', () => {
  it('reads "never" without a time, and short ages below a week', () => {
    expect(tokenAgeText(null, NOW)).toBe('never');
    expect(tokenAgeText(undefined, NOW)).toBe('never');
    expect(tokenAgeText(NOW - 6 * 24 * 60 * MIN, NOW)).toBe('6d ago');
  });

  it('gives the date from a week on', () => {
    const created = new Date(2026, 2, 5, 12, 0).getTime();
    expect(tokenAgeText(created, created + 8 * 24 * 60 * MIN)).toBe('Mar 5');
  });
});

describe('initialsOf', () => {
  it.each([
    ['Octocat', 'x@y.z', 'oc'],
    [null, 'ab.cd@example.org', 'ab'],
    ['', 'Q@example.org', 'q'],
    [null, null, '?'],
    [null, '@example.org', '?'],
  ])('%s / %s gives %s', (login, email, initials) => {
    expect(initialsOf(login, email)).toBe(initials);
  });
});
