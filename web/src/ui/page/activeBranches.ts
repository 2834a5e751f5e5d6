// For the tree connectors: whether the branch at each level continues below a row.

/**
 * For each row, depth+1 flags; flag n of row i is true when, scanning the rows after i while their
 * depth is at least n, a row of depth exactly n is met. One backward pass: the scan from row i is the
 * scan from row i+1 with row i+1's own depth folded in.
 */
export function activeBranchesOf(depths: ArrayLike<number>): boolean[][] {
  const result: boolean[][] = new Array<boolean[]>(depths.length);
  // continues[n]: scanning from the row after the current one, a row of depth n comes first.
  const continues: boolean[] = [];
  for (let i = depths.length - 1; i >= 0; i--) {
    const depth = depths[i]!;
    const flags = new Array<boolean>(depth + 1);
    for (let n = 0; n <= depth; n++) flags[n] = continues[n] ?? false;
    result[i] = flags;
    continues.length = Math.max(continues.length, depth + 1);
    continues[depth] = true;
    continues.length = depth + 1; // deeper levels end at this row
  }
  return result;
}

export function sameBranches(a: readonly boolean[], b: readonly boolean[]): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}
