import { describe, expect, it } from 'vitest';
import { RowCache, type RowSource } from './rowCache';
import type { Task } from './types';

function task(id: string, depth = 0): Task & { key: number } {
  return {
    id,
    title: id,
    status: 'todo',
    depth,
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

/** A list of (key, record id, depth) the way the engine hands it out, counting rows built. */
function source(records: Array<[number, string, number?]>) {
  let built = 0;
  const list: RowSource = {
    rowKeys: () => Float64Array.from(records.map(([key]) => key)),
    rowDepths: () => Int32Array.from(records.map(([, , depth]) => depth ?? 0)),
    row: (i) => {
      const entry = records[i];
      if (!entry) return null;
      built++;
      return { ...task(entry[1], entry[2]), key: entry[0] };
    },
  };
  return { list, built: () => built };
}

const all = (rows: { length: number; at(i: number): Task | undefined }) =>
  Array.from({ length: rows.length }, (_, i) => rows.at(i));

describe('row cache', () => {
  it('builds only the rows read, and keeps the object of every unchanged record', () => {
    const cache = new RowCache();
    const first = source([
      [1, 'a'],
      [2, 'b'],
      [3, 'c'],
    ]);
    const rows = cache.read(first.list);
    expect(rows.length).toBe(3);
    expect(first.built()).toBe(0);
    expect(rows.at(2)?.id).toBe('c');
    expect(rows.at(2)).toBe(rows.at(2));
    expect(first.built()).toBe(1);
    const before = all(rows);
    expect(first.built()).toBe(3);
    expect(rows.at(3)).toBeUndefined();
    expect(rows.at(-1)).toBeUndefined();

    // "b" changed (a new record, a new key) and "c" moved above it.
    const second = source([
      [1, 'a'],
      [3, 'c'],
      [4, 'b'],
    ]);
    const after = all(cache.read(second.list));
    expect(second.built()).toBe(1);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[2]);
    expect(after[2]).not.toBe(before[1]);
    expect(Object.isFrozen(after[2])).toBe(true);
  });

  it('answers the same list while no record changed, and the same depths while they are equal', () => {
    const cache = new RowCache();
    const first = cache.read(
      source([
        [1, 'a', 0],
        [2, 'b', 1],
      ]).list,
    );
    expect(
      cache.read(
        source([
          [1, 'a', 0],
          [2, 'b', 1],
        ]).list,
      ),
    ).toBe(first);
    const retitled = cache.read(
      source([
        [1, 'a', 0],
        [3, 'b', 1],
      ]).list,
    );
    expect(retitled).not.toBe(first);
    expect(retitled.depths).toBe(first.depths);
    const indented = cache.read(
      source([
        [1, 'a', 0],
        [4, 'b', 2],
      ]).list,
    );
    expect([...indented.depths]).toEqual([0, 2]);
  });

  it('forgets records that left the list', () => {
    const cache = new RowCache();
    all(cache.read(source([[1, 'a']]).list));
    all(cache.read(source([[2, 'b']]).list));
    const again = source([[1, 'a']]);
    all(cache.read(again.list));
    expect(again.built()).toBe(1);
  });
});
