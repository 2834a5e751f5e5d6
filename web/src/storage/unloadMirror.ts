// A device write that survives the page unloading at once. An IndexedDB transaction started while the
// page unloads may never commit, so a change saved on the way out (a title still inside its quiet
// period, sent when the page hides) could be gone after a reload. For the small values that must not be
// lost, each write is first copied into local storage, which takes it synchronously; the copy is dropped
// once the database has the value, and a read prefers a copy that is still there, since it is never
// older than what the database holds.
import type { KeyValueStore } from './keyval';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

const MIRROR_PREFIX = 'nubo:unsaved:';

export function mirroredForUnload(
  store: KeyValueStore,
  storage: Storage | undefined,
  mirrored: (key: string) => boolean,
): KeyValueStore {
  if (!storage) return store;

  // The copy goes only once the write that made it, or a later one, has reached the database; a copy
  // another tab put there since is left alone.
  const settle = (mirrorKey: string, text: string) => {
    try {
      if (storage.getItem(mirrorKey) === text) storage.removeItem(mirrorKey);
    } catch {
      // Left for the next write to replace.
    }
  };

  const set = async (key: string, value: unknown): Promise<void> => {
    if (!mirrored(key)) return store.set(key, value);
    const mirrorKey = MIRROR_PREFIX + key;
    const text = JSON.stringify(value);
    try {
      storage.setItem(mirrorKey, text);
    } catch {
      // Full or refused: an older copy must not outlive this write and be read in its place.
      try {
        storage.removeItem(mirrorKey);
      } catch {
        // Nothing more to do; the database write below still runs.
      }
    }
    await store.set(key, value);
    settle(mirrorKey, text);
  };

  return {
    set,
    async get(key) {
      if (!mirrored(key)) return store.get(key);
      const mirrorKey = MIRROR_PREFIX + key;
      let text: string | null = null;
      try {
        text = storage.getItem(mirrorKey);
      } catch {
        text = null;
      }
      if (text === null) return store.get(key);
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        settle(mirrorKey, text);
        return store.get(key);
      }
      // The write the last page could not finish is finished now.
      store.set(key, value).then(
        () => settle(mirrorKey, text),
        () => undefined,
      );
      return value;
    },
  };
}
