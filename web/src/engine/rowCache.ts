// Row objects cached by record identity. The engine names each immutable record with a key that no
// other record ever gets, so a row whose record did not change keeps the very same object, and the
// memoised rows that compare it stay memoised.
import type { Task } from './types';

/** A list held in the engine, read row by row. */
export interface RowSource {
  size(): number;
  /** The key of row `index`'s record, or null when there is no such row. */
  rowKey(index: number): number | null;
  /** All rows' keys in one call, where the source offers it (far cheaper than a call per row). */
  rowKeys?(): Float64Array;
  /** Row `index` as a plain object carrying its `key`. */
  row(index: number): (Task & { key: number }) | null;
}

export class RowCache {
  private byKey = new Map<number, Task>();

  /** The whole list as row objects; only records the cache has not seen cross the boundary. */
  read(source: RowSource): Task[] {
    const keys = source.rowKeys?.();
    const size = keys ? keys.length : source.size();
    const rows = new Array<Task>(size);
    const next = new Map<number, Task>();
    for (let i = 0; i < size; i++) {
      const key = keys ? keys[i]! : source.rowKey(i);
      if (key === null) throw new Error(`row ${i} vanished while the list was read`);
      let task = this.byKey.get(key) ?? next.get(key);
      if (task === undefined) {
        const row = source.row(i);
        if (row === null) throw new Error(`row ${i} vanished while the list was read`);
        task = Object.freeze(row);
      }
      next.set(key, task);
      rows[i] = task;
    }
    // Records that left the list are dropped, so the cache never outgrows the list.
    this.byKey = next;
    return rows;
  }

  clear(): void {
    this.byKey.clear();
  }
}
