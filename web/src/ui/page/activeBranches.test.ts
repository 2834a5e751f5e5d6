import { describe, expect, it } from 'vitest';
import { activeBranchesOf } from './activeBranches';

// The scan as written in words, to check the single pass against.
function byScan(depths: number[]): boolean[][] {
  return depths.map((depth, i) =>
    Array.from({ length: depth + 1 }, (_, n) => {
      for (let j = i + 1; j < depths.length && depths[j]! >= n; j++) if (depths[j] === n) return true;
      return false;
    }),
  );
}

describe('active branches', () => {
  it.each([
    [
      [0, 1, 1, 0],
      [[true], [true, true], [true, false], [false]],
    ],
    [
      [0, 1, 2, 0],
      [[true], [true, false], [true, false, false], [false]],
    ],
    [
      [0, 1, 2, 1],
      [[false], [false, true], [false, true, false], [false, false]],
    ],
    [[], []],
  ])('%j', (depths, expected) => {
    expect(activeBranchesOf(depths)).toEqual(expected);
  });

  it('matches the row-by-row scan on a random outline', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const depths = [0];
    for (let i = 1; i < 400; i++)
      depths.push(Math.max(0, Math.min(depths[i - 1]! + 1, Math.floor(random() * 6))));
    expect(activeBranchesOf(depths)).toEqual(byScan(depths));
  });
});
