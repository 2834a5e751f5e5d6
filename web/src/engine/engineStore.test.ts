import { describe, expect, it, vi } from 'vitest';
import { wrapEngineStore, type EngineStoreHandle } from './engineStore';
import type { Task } from './types';

/** An engine store reduced to what the wrapper reads: keyed rows, the focus and a change callback. */
function fakeHandle() {
  let rows: Array<[number, string]> = [
    [1, 'a'],
    [2, 'b'],
  ];
  let focused = 0;
  let onChange = () => {};
  let built = 0;
  const handle = {
    rowKeys: () => Float64Array.from(rows.map(([key]) => key)),
    rowDepths: () => new Int32Array(rows.length),
    row: (i: number) => {
      built++;
      const [key, id] = rows[i]!;
      return { id, title: id, depth: 0, key } as unknown as Task & { key: number };
    },
    setOnChange: (callback: () => void) => (onChange = callback),
    focusedIndex: () => focused,
    focusChangedByOthers: () => false,
    isLoading: () => false,
    hasMore: () => false,
    dispatch: vi.fn((action: string) => (action === 'toggleComplete' ? 'success' : null)),
  } as unknown as EngineStoreHandle;
  return {
    handle,
    built: () => built,
    change(next: { rows?: Array<[number, string]>; focused?: number }) {
      rows = next.rows ?? rows;
      focused = next.focused ?? focused;
      onChange();
    },
  };
}

describe('engine store snapshot', () => {
  it('is the same object until the engine reports a change, and keeps unchanged parts', () => {
    const fake = fakeHandle();
    const store = wrapEngineStore(fake.handle, () => {});
    const listener = vi.fn();
    store.subscribe(listener);
    const first = store.getSnapshot();
    expect(store.getSnapshot()).toBe(first);
    expect(first.tasks.at(0)?.id).toBe('a');
    expect(first.tasks.at(1)?.id).toBe('b');
    expect(fake.built()).toBe(2);

    fake.change({ focused: 1 });
    expect(listener).toHaveBeenCalledTimes(1);
    const refocused = store.getSnapshot();
    expect(refocused).not.toBe(first);
    expect(refocused.tasks).toBe(first.tasks);
    expect(refocused.focusedIndex).toBe(1);

    fake.change({});
    expect(store.getSnapshot()).toBe(refocused);

    fake.change({
      rows: [
        [1, 'a'],
        [3, 'b2'],
      ],
    });
    const edited = store.getSnapshot();
    expect(edited.tasks.at(0)).toBe(first.tasks.at(0));
    expect(edited.tasks.at(1)?.id).toBe('b2');
    expect(fake.built()).toBe(3);
  });

  it('plays the cue the engine names and nothing when it names none', () => {
    const fake = fakeHandle();
    const played: string[] = [];
    const store = wrapEngineStore(fake.handle, (cue) => played.push(cue));
    store.dispatch('toggleComplete', 0);
    store.dispatch('moveUp', 0);
    expect(played).toEqual(['success']);
  });
});
