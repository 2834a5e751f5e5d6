// The outliner's key bindings as pure functions of the key press, so the order of the lines (the
// first match wins) is kept in one place and tested without a page.
import type { StoreAction } from '../../engine/taskStore';

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Actions a row hands to the page: the store's actions plus opening the notes. */
export type RowAction = StoreAction | 'focusNotes';

export type RowBinding =
  | { kind: 'startEditing' }
  | { kind: 'exitEditing' }
  | { kind: 'action'; action: RowAction; commitFirst: boolean };

const mod = (k: KeyPress) => k.metaKey || k.ctrlKey;
const act = (action: RowAction, commitFirst = false): RowBinding => ({ kind: 'action', action, commitFirst });

/** Keys that act the same in both modes of a row, after the mode's own first lines. */
function sharedRowBinding(k: KeyPress, titleEmpty: boolean, commitMoves: boolean): RowBinding | null {
  if (mod(k) && k.shiftKey && k.key === 'ArrowRight') return act('statusForward');
  if (mod(k) && k.shiftKey && k.key === 'ArrowLeft') return act('statusBackward');
  if (mod(k) && k.key === 'Enter') return act('focusNotes');
  if (k.key === 'Tab' && !k.shiftKey) return act('indent');
  if (k.key === 'Tab') return act('outdent');
  if (mod(k) && !k.shiftKey && k.key === 'ArrowUp') return act('moveUp', commitMoves);
  if (mod(k) && !k.shiftKey && k.key === 'ArrowDown') return act('moveDown', commitMoves);
  if (!mod(k) && k.key === 'ArrowUp') return act('focusUp', commitMoves);
  if (!mod(k) && k.key === 'ArrowDown') return act('focusDown', commitMoves);
  if (k.key === 'Backspace' && titleEmpty) return act('deleteTask');
  return null;
}

/** A key on a row in navigation mode (the row body has the focus). */
export function navigationBinding(k: KeyPress, titleEmpty: boolean): RowBinding | null {
  if ((k.key === 'Enter' && !mod(k)) || k.key === 'e') return { kind: 'startEditing' };
  // Exact letters: with Shift held the key is upper case and nothing fires.
  if (!mod(k) && k.key === 'n') return act('insertAfter');
  if (!mod(k) && k.key === 'x') return act('toggleComplete');
  if (!mod(k) && k.key === 'd') return act('forceDelete');
  return sharedRowBinding(k, titleEmpty, false);
}

/** A key in a row's title input (editing mode) that the token menu did not consume. */
export function editingBinding(k: KeyPress, titleEmpty: boolean): RowBinding | null {
  if (k.key === 'Escape') return { kind: 'exitEditing' };
  if (k.key === 'Enter' && !mod(k)) return act('insertAfter', true);
  return sharedRowBinding(k, titleEmpty, true);
}

export type PageBinding = 'jumpToLast' | 'undo' | 'redo' | 'toggleShortcuts' | 'openShare' | 'toggleSettings';

/**
 * The page-wide keys this page owns. `inTextField` is true when the key's target is a text input, a
 * text area or an editable rich-text area; none of these fire there.
 */
export function pageBinding(k: KeyPress, inTextField: boolean): PageBinding | null {
  if (inTextField) return null;
  const key = k.key.toLowerCase();
  if (mod(k) && k.key === '.') return 'jumpToLast';
  if (mod(k) && key === 'z') return k.shiftKey ? 'redo' : 'undo';
  if (k.key === '?') return 'toggleShortcuts';
  if (k.ctrlKey && !k.metaKey && k.shiftKey && key === 's') return 'openShare';
  if (k.key === ',' && !mod(k)) return 'toggleSettings';
  return null;
}

/**
 * Ctrl+1 … Ctrl+9 switch to the first … ninth bucket, also in text fields. The digit is read from the
 * physical key, so layouts whose digits need Shift (AZERTY) work with or without it; on layouts where
 * Shift turns the digit into a sign, Ctrl+Shift+digit is left alone. The answer is a list position.
 */
export function bucketNumberBinding(k: KeyPress & { code?: string }): number | null {
  if (!k.ctrlKey || k.metaKey || k.altKey) return null;
  const physical = /^Digit([1-9])$/.exec(k.code ?? '')?.[1];
  const typed = /^[1-9]$/.test(k.key) ? k.key : undefined;
  const digit = physical ?? typed;
  if (digit === undefined) return null;
  if (k.shiftKey && typed !== digit) return null;
  if (k.shiftKey && physical === undefined) return null;
  return Number(digit) - 1;
}

/** What tells that a key press belongs to an input method (DOM and React events alike). */
export interface CompositionState {
  keyCode?: number;
  isComposing?: boolean;
  nativeEvent?: { isComposing?: boolean };
}

/**
 * True while an input method is composing text: Enter then confirms the composition and the arrows pick
 * a candidate, so no binding may act on them. Browsers mark such keys with `isComposing` or, on some
 * platforms only, with key code 229.
 */
export function isComposing(k: CompositionState): boolean {
  return k.isComposing === true || k.nativeEvent?.isComposing === true || k.keyCode === 229;
}

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(target.type);
}
