import { describe, expect, it } from 'vitest';
import { RowCache, type RowSource } from './rowCache';
import type { Task } from './types';

function task(id: string, title = id): Task & { key: number } {
  return {
    id,
    title,
    status: 'todo',
    depth: 0,
    pos: 0,
    parentId: null,
    notes: null,
    tags: [],
    priority: null,
    dueDate: null,
    assignee: null,
    createdAt: 0,
    updatedAt: 0,
    key: 0,
  };
}

/** A list of (key, record) the way the engine hands it out, counting rows built. */
function source(records: Array<[number, string]>) {
  let built = 0;
  const list: RowSource = {
    size: () => records.length,
    rowKey: (i) => records[i]?.[0] ?? null,
    row: (i) => {
      const entry = records[i];
      if (!entry) return null;
      built++;
      return { ...task(entry[1]), key: entry[0] };
    },
  };
  return { list, built: () => built };
}

describe('row cache', () => {
  it('keeps the object of every unchanged record and builds only the changed ones', () => {
    const cache = new RowCache();
    const first = source([
      [1, 'a'],
      [2, 'b'],
      [3, 'c'],
    ]);
    const before = cache.read(first.list);
    expect(first.built()).toBe(3);

    // "b" changed (a new record, a new key) and "c" moved above it.
    const second = source([
      [1, 'a'],
      [3, 'c'],
      [4, 'b'],
    ]);
    const after = cache.read(second.list);
    expect(second.built()).toBe(1);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[2]);
    expect(after[2]).not.toBe(before[1]);
    expect(Object.isFrozen(after[2])).toBe(true);
  });

  it('forgets records that left the list', () => {
    const cache = new RowCache();
    cache.read(source([[1, 'a']]).list);
    cache.read(source([[2, 'b']]).list);
    const again = source([[1, 'a']]);
    cache.read(again.list);
    expect(again.built()).toBe(1);
  });
});

describe('row cache with all keys in one call', () => {
  it('reads the same rows as key by key', () => {
    const records: Array<[number, string]> = [
      [5, 'a'],
      [6, 'b'],
    ];
    const { list } = source(records);
    const bulk = {
      ...list,
      rowKeys: () => Float64Array.from(records.map(([key]) => key)),
      rowKey: () => null,
    };
    const rows = new RowCache().read(bulk);
    expect(rows.map((row) => row.id)).toEqual(['a', 'b']);
  });
});
