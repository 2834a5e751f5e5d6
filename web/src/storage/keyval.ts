// The device's key-value database: IndexedDB "keyval-store" with its object store "keyval". One
// connection is opened on first use and shared; the library reopens it when the browser closes it.
import { createStore, get, set, type UseStore } from 'idb-keyval';

export interface KeyValueStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

let store: UseStore | undefined;

function database(): UseStore {
  store ??= createStore('keyval-store', 'keyval');
  return store;
}

export const deviceStore: KeyValueStore = {
  get: (key) => get(key, database()),
  set: (key, value) => set(key, value, database()),
};
