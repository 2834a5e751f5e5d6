// The engine's task store as the page reads it: a snapshot rebuilt only when the engine reports a
// change, with row objects built for the rows drawn and reused by record identity, and the cues the
// engine names played here.
import { RowCache, type RowSource } from './rowCache';
import type { StoreAction, StoreSnapshot, TaskStoreApi } from './taskStore';
import type { NextItem, SearchSessionHandle } from './types';

/** What the engine's store handle offers the page. */
export interface EngineStoreHandle extends RowSource {
  setOnChange(callback: () => void): void;
  focusedIndex(): number;
  focusChangedByOthers(): boolean;
  isLoading(): boolean;
  hasMore(): boolean;
  init(userId: string, bucketId: string): void;
  teardown(): void;
  /** The name of the cue the action calls for, or null. */
  dispatch(action: string, index: number): string | null;
  commitTitleOf(taskId: string, text: string): void;
  updateTitleOf(taskId: string, text: string): void;
  /** Long notes may come as their UTF-8 bytes. */
  updateNotesOf(taskId: string, html: string | Uint8Array): void;
  /** `callback(reason)` runs whenever the room refuses one of the user's changes. */
  setOnRefused(callback: (reason: string) => void): void;
  /** How many tasks the outline inserted below the task; 0 for a single line or an unreadable text. */
  pasteOutlineOf(taskId: string, text: string | Uint8Array): number;
  /** How many tasks the file added at the end of the bucket; 0 for an unreadable file. */
  importOutline(text: string | Uint8Array, format: string): number;
  setFocusedIndex(index: number): void;
  /** The focus the store asked for, once; null when none. */
  consumePendingFocus(): number | null;
  loadOlder(done: () => void): void;
  leavePage(): void;
  requestNext(): void;
  /** An id for offNextResponse, or null when no bucket is open. */
  onNextResponse(callback: (items: NextItem[]) => void): number | null;
  offNextResponse(id: number): void;
}

const encoder = new TextEncoder();

export function wrapEngineStore(
  handle: EngineStoreHandle,
  playCue: (name: string) => void,
  makeSearchSession?: () => SearchSessionHandle,
): TaskStoreApi {
  const rows = new RowCache();
  const listeners = new Set<() => void>();
  // Made on first use: a page that never searches never builds an index.
  let session: SearchSessionHandle | null = null;
  // `current` is null after a change until someone reads it; `previous` is what was read last.
  let current: StoreSnapshot | null = null;
  let previous: StoreSnapshot | null = null;

  const build = (): StoreSnapshot => {
    const next: StoreSnapshot = {
      // An unchanged list is the same object, so work keyed on it is not redone.
      tasks: rows.read(handle),
      focusedIndex: handle.focusedIndex(),
      focusChangedByOthers: handle.focusChangedByOthers(),
      isLoading: handle.isLoading(),
      hasMore: handle.hasMore(),
    };
    return previous &&
      previous.tasks === next.tasks &&
      previous.focusedIndex === next.focusedIndex &&
      previous.focusChangedByOthers === next.focusChangedByOthers &&
      previous.isLoading === next.isLoading &&
      previous.hasMore === next.hasMore
      ? previous
      : next;
  };

  handle.setOnChange(() => {
    // Rebuilt lazily: several engine changes inside one event cost one read of the rows.
    current = null;
    for (const listener of listeners) listener();
  });

  return {
    getSnapshot() {
      if (current === null) {
        current = build();
        previous = current;
      }
      return current;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    init: (userId, bucketId) => handle.init(userId, bucketId),
    teardown: () => {
      handle.teardown();
      rows.clear();
    },
    dispatch(action: StoreAction, index) {
      const cue = handle.dispatch(action, index);
      if (cue) playCue(cue);
    },
    commitParsedTitle: (taskId, text) => handle.commitTitleOf(taskId, text),
    updateTitle: (taskId, text) => handle.updateTitleOf(taskId, text),
    updateNotes: (taskId, html) =>
      handle.updateNotesOf(taskId, html.length > 4096 ? encoder.encode(html) : html),
    pasteOutline: (taskId, text) =>
      handle.pasteOutlineOf(taskId, text.length > 4096 ? encoder.encode(text) : text),
    importOutline: (text, format) =>
      handle.importOutline(text.length > 4096 ? encoder.encode(text) : text, format),
    setFocusedIndex: (index) => handle.setFocusedIndex(index),
    consumePendingFocus: () => handle.consumePendingFocus(),
    loadOlder: () => new Promise<void>((resolve) => handle.loadOlder(resolve)),
    leavePage: () => handle.leavePage(),
    requestNext: () => handle.requestNext(),
    onNextResponse(listener) {
      const id = handle.onNextResponse(listener);
      return () => {
        if (id !== null) handle.offNextResponse(id);
      };
    },
    searchSession() {
      if (!makeSearchSession) throw new Error('This store has no search');
      session ??= makeSearchSession();
      session.setTasks(handle);
      return session;
    },
  };
}
