import { describe, expect, it } from 'vitest';
import { utf8Length } from './limits';

describe('utf8Length', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['Café', 5],
    ['€', 3],
    ['😀', 4],
    ['a😀b', 6],
    ['\ud800', 3], // a lone surrogate is sent as the replacement character
    ['\ud800x', 4],
  ])('%j is %i bytes, as the encoder counts', (text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(new TextEncoder().encode(text).length).toBe(bytes);
  });
});
