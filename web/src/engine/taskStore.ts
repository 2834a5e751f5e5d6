// The page's view of the engine's task store: the open bucket's rows, the focus, and the actions.
// React reads it through `useTaskStore`; it never keeps a second copy of the list.
import { EMPTY_ROWS, type RowList } from './rowCache';
import type { ImportFormat } from '../sync/portabilityApi';
import type { NextItem, SearchSessionHandle } from './types';

/** The store's actions as the engine names them, in its order (checked in engineNames.test.ts). */
export const STORE_ACTIONS = [
  'insertAfter',
  'indent',
  'outdent',
  'moveUp',
  'moveDown',
  'deleteTask',
  'forceDelete',
  'statusForward',
  'statusBackward',
  'toggleComplete',
  'undo',
  'redo',
  'focusUp',
  'focusDown',
] as const;
export type StoreAction = (typeof STORE_ACTIONS)[number];

/** What the page draws from; a new object whenever anything in it changed. */
export interface StoreSnapshot {
  /** Rows in display order; an unchanged task keeps the same object from one snapshot to the next. */
  readonly tasks: RowList;
  readonly focusedIndex: number;
  /**
   * True when other members' changes moved the focus to another task (theirs removed the focused one) or
   * emptied the focused task's title, since the user's last own action. A row that gets the focus, or
   * an empty title, this way does not open for editing.
   */
  readonly focusChangedByOthers: boolean;
  readonly isLoading: boolean;
  readonly hasMore: boolean;
}

export interface TaskStoreApi {
  getSnapshot(): StoreSnapshot;
  subscribe(listener: () => void): () => void;
  init(userId: string, bucketId: string): void;
  teardown(): void;
  /** Runs an action; the cue it calls for is played by the store's owner. */
  dispatch(action: StoreAction, index: number): void;
  // Edits name their task: between a key press and its handling, other members' changes may have moved
  // the row to another index. An id no longer in the list does nothing.
  commitParsedTitle(taskId: string, text: string): void;
  updateTitle(taskId: string, text: string): void;
  updateNotes(taskId: string, html: string): void;
  /**
   * Inserts a text of several lines below the task as an outline, as one undo step, and moves the focus
   * to its last row. Answers how many tasks it inserted: 0 for a single line or an unreadable text.
   */
  pasteOutline(taskId: string, text: string): number;
  /**
   * Adds a file's outline, read as `format`, after every task of the open bucket at the top level, as one
   * undo step, and moves the focus to its last row. Answers how many tasks it added: 0 for an unreadable
   * file.
   */
  importOutline(text: string, format: ImportFormat): number;
  setFocusedIndex(index: number): void;
  consumePendingFocus(): number | null;
  /** Resolves when the older page is in place or nothing came. */
  loadOlder(): Promise<void>;
  /** The page is unloading: send what is being typed and keep the device copy current. */
  leavePage(): void;
  /** Asks the open bucket's room for suggested next tasks; replies reach `onNextResponse` listeners. */
  requestNext(): void;
  /** Answers the function that stops listening. */
  onNextResponse(listener: (items: NextItem[]) => void): () => void;
  /** Search and suggestions over the open bucket's tasks, brought up to the current list. */
  searchSession(): SearchSessionHandle;
}

export const EMPTY_SNAPSHOT: StoreSnapshot = {
  tasks: EMPTY_ROWS,
  focusedIndex: -1,
  focusChangedByOthers: false,
  isLoading: true,
  hasMore: false,
};
