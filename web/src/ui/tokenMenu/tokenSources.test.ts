import { describe, expect, it } from 'vitest';
import { makeTokenSources, type TokenOptions } from './tokenSources';

const maya = { kind: 'item' as const, value: 'maya', colorClass: 'token-mention' };
const dateText = (word: string) => (word === 'today' ? '10-03-2025' : null);

describe('makeTokenSources', () => {
  it.each<[string, Partial<TokenOptions>, string[]]>([
    ['every trigger with both flags and a member', {}, ['!', '/', '@']],
    ['no "/" with due dates switched off', { dueDateEnabled: false }, ['!', '@']],
    ['no "@" with mentions switched off', { mentionEnabled: false }, ['!', '/']],
    ['no "@" for someone alone in the bucket', { mentions: [] }, ['!', '/']],
  ])('%s', (_, options, expected) => {
    const sources = makeTokenSources(
      { dueDateEnabled: true, mentionEnabled: true, mentions: [maya], ...options },
      dateText,
    );
    expect([...sources.enabled].sort()).toEqual([...expected].sort());
  });

  it('offers the members after "@" and leaves out date words the grammar cannot place', () => {
    const sources = makeTokenSources(
      { dueDateEnabled: true, mentionEnabled: true, mentions: [maya] },
      dateText,
    );
    expect(sources.entriesFor('@')).toEqual([maya]);
    expect(sources.entriesFor('/')).toEqual([{ kind: 'item', value: '10-03-2025', displayLabel: 'today' }]);
  });
});
