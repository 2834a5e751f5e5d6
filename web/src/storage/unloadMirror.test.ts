import { describe, expect, it } from 'vitest';
import type { KeyValueStore } from './keyval';
import { mirroredForUnload } from './unloadMirror';

/** A database whose writes finish only when the test says so (or never, as when the page unloads). */
function slowStore() {
  const data = new Map<string, unknown>();
  const waiting: Array<() => void> = [];
  const store: KeyValueStore = {
    get: (key) => Promise.resolve(data.get(key)),
    set: (key, value) =>
      new Promise<void>((resolve) =>
        waiting.push(() => {
          data.set(key, value);
          resolve();
        }),
      ),
  };
  const finishAll = async () => {
    while (waiting.length > 0) waiting.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { store, data, finishAll };
}

function memoryStorage(limit = Infinity) {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      if (value.length > limit) throw new Error('QuotaExceededError');
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
  };
}

const OUTBOX = 'nubo:room-outbox:b1';
const mirrored = (key: string) => key.startsWith('nubo:room-outbox:');

describe('device writes mirrored for unload', () => {
  it('keeps a write that never reached the database for the next page, which finishes it', async () => {
    const db = slowStore();
    const storage = memoryStorage();
    void mirroredForUnload(db.store, storage, mirrored).set(OUTBOX, [{ type: 'updateField' }]);
    // The page is gone before the database write commits.
    const next = mirroredForUnload(db.store, storage, mirrored);
    expect(await next.get(OUTBOX)).toEqual([{ type: 'updateField' }]);
    await db.finishAll();
    expect(db.data.get(OUTBOX)).toEqual([{ type: 'updateField' }]);
    expect(storage.items.size).toBe(0);
    expect(await next.get(OUTBOX)).toEqual([{ type: 'updateField' }]);
  });

  it('drops the copy once the database has the latest write, not before', async () => {
    const db = slowStore();
    const storage = memoryStorage();
    const device = mirroredForUnload(db.store, storage, mirrored);
    const first = device.set(OUTBOX, ['a']);
    db.finishAll(); // the first write lands while the second is still on its way
    void device.set(OUTBOX, ['a', 'b']);
    await first;
    expect(storage.items.size).toBe(1);
    expect(await mirroredForUnload(db.store, storage, mirrored).get(OUTBOX)).toEqual(['a', 'b']);
  });

  it('leaves other keys to the database alone, and never lets an older copy outlive a refused one', async () => {
    const db = slowStore();
    const storage = memoryStorage(20);
    const device = mirroredForUnload(db.store, storage, mirrored);
    void device.set('task-cache:b1', [1, 2, 3]);
    expect(storage.items.size).toBe(0);

    void device.set(OUTBOX, ['small']);
    void device.set(OUTBOX, ['far too long for the storage left']);
    expect(storage.items.size).toBe(0);
    await db.finishAll();
    expect(await device.get(OUTBOX)).toEqual(['far too long for the storage left']);
  });
});
