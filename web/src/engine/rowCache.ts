// Row objects cached by record identity. The engine names each immutable record with a key that no
// other record ever gets, so a row whose record did not change keeps the very same object, and the
// memoised rows that compare it stay memoised. Objects are built only for the rows someone reads (the
// list draws a screenful), so opening a long bucket builds a few dozen of them, not one per task.
import type { Task } from './types';

/** A list held in the engine, read row by row. */
export interface RowSource {
  /** All rows' keys in one call (far cheaper than a call per row). */
  rowKeys(): Float64Array;
  /** All rows' depths in one call. */
  rowDepths(): Int32Array;
  /** Row `index` as a plain object carrying its `key`, or null when there is no such row. */
  row(index: number): (Task & { key: number }) | null;
}

/** The rows of one version of the list. */
export interface RowList {
  readonly length: number;
  /** Row `index`, built on first read; the same object while its record is unchanged. */
  at(index: number): Task | undefined;
  /** Every row's depth, in order. */
  readonly depths: Int32Array;
}

const sameNumbers = (a: ArrayLike<number>, b: ArrayLike<number>) => {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};

export class RowCache {
  private byKey = new Map<number, Task>();
  private last: { keys: Float64Array; list: RowList } | null = null;

  /**
   * The list as it stands in `source`. While the rows' records are unchanged it is the same object as the
   * last read, and its depths array is kept while the depths are.
   */
  read(source: RowSource): RowList {
    const keys = source.rowKeys();
    if (this.last && sameNumbers(this.last.keys, keys)) return this.last.list;

    let depths = source.rowDepths();
    if (this.last && sameNumbers(this.last.list.depths, depths)) depths = this.last.list.depths;

    // Records that left the list are dropped, so the cache never outgrows the list.
    if (this.byKey.size > 0) {
      const kept = new Map<number, Task>();
      for (let i = 0; i < keys.length; i++) {
        const task = this.byKey.get(keys[i]!);
        if (task !== undefined) kept.set(keys[i]!, task);
      }
      this.byKey = kept;
    }

    const list: RowList = {
      length: keys.length,
      depths,
      at: (index) => {
        if (!(index >= 0 && index < keys.length)) return undefined;
        const key = keys[index]!;
        const cached = this.byKey.get(key);
        if (cached !== undefined) return cached;
        // Read from the engine's current list. A list that is no longer current (the engine changed
        // before a render that still draws it) may get the row that stands there now; the render that
        // follows the change draws the current one.
        const row = source.row(index);
        if (row === null) return undefined;
        const task = Object.freeze(row);
        this.byKey.set(row.key, task);
        return task;
      },
    };
    this.last = { keys, list };
    return list;
  }

  clear(): void {
    this.byKey.clear();
    this.last = null;
  }
}

export const EMPTY_ROWS: RowList = { length: 0, at: () => undefined, depths: new Int32Array(0) };
