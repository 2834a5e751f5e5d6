import { describe, expect, it } from 'vitest';
import { CUES, cleanupSeconds, isCueName, shimmerTail } from './cues';

describe('cue clean-up', () => {
  it.each([
    ['chime', 1.176],
    ['tick', 0.119],
    ['press', 0.121],
    ['bloom', 0.45 + 0.15 * 6 + 0.05], // ln(0.001)/ln(0.2) = 4.29, so the echo lasts six delays
  ] as const)('%s is released %s s after it starts', (name, seconds) => {
    expect(cleanupSeconds(CUES[name])).toBeCloseTo(seconds, 6);
  });

  it.each([
    [undefined, 0],
    [{ delay: 0.1, feedback: 0, wet: 0.1, lowpass: 1000 }, 0],
    [{ delay: 0.1, feedback: 1.2, wet: 0.1, lowpass: 1000 }, 0.1],
  ])('an echo that never decays is bounded: %o', (shimmer, tail) => {
    expect(shimmerTail(shimmer)).toBe(tail);
  });

  it('knows only its own cue names', () => {
    expect(isCueName('chime')).toBe(true);
    expect(isCueName('toString')).toBe(false);
    expect(isCueName(3)).toBe(false);
  });
});
