import { describe, expect, it } from 'vitest';
import { placeActionBar } from './placement';

const anchor = (top: number, left: number, size = 24) => ({ top, bottom: top + size, left, width: size });

describe('placeActionBar', () => {
  it.each([
    ['near the top: below the button', anchor(100, 300), { top: 130, left: 152 }],
    ['near the bottom: above it', anchor(760, 300), { top: 710, left: 152 }],
    ['exactly 70 px below: above it', anchor(706, 300), { top: 656, left: 152 }],
    ['71 px below: below it', anchor(705, 300), { top: 735, left: 152 }],
    ['at the left edge: clamped to 8 px', anchor(100, 0), { top: 130, left: 8 }],
    ['at the right edge: clamped inside', anchor(100, 790), { top: 130, left: 472 }],
    ['above a button at the very top: clamped to 8 px', anchor(0, 100, 800), { top: 8, left: 340 }],
  ])('%s', (_, rect, expected) => {
    expect(placeActionBar(rect, 800, 800)).toEqual(expected);
  });

  it('keeps the bar inside a phone-wide window', () => {
    expect(placeActionBar(anchor(100, 340), 390, 800)).toEqual({ top: 130, left: 62 });
  });
});
