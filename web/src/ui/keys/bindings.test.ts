import { describe, expect, it } from 'vitest';
import {
  bucketNumberBinding,
  editingBinding,
  isComposing,
  navigationBinding,
  pageBinding,
  type KeyPress,
  type RowBinding,
} from './bindings';

// "Mod+Shift+ArrowUp" → a key press; "Mod" is Ctrl here and Cmd in the second pass of each table.
function press(spec: string, cmd = false): KeyPress {
  const parts = spec.split('+');
  const key = parts.pop()!;
  const has = (name: string) => parts.includes(name);
  return {
    key: key === 'Plus' ? '+' : key,
    metaKey: has('Cmd') || (cmd && has('Mod')),
    ctrlKey: has('Ctrl') || (!cmd && has('Mod')),
    shiftKey: has('Shift'),
    altKey: has('Alt'),
  };
}

const edit: RowBinding = { kind: 'startEditing' };
const action = (name: string, commitFirst = false) => ({ kind: 'action', action: name, commitFirst });

describe.each([false, true])('row keys (Cmd for Mod: %s)', (cmd) => {
  it.each([
    ['Enter', false, edit],
    ['e', false, edit],
    ['Mod+e', false, edit],
    ['E', false, null],
    ['n', false, action('insertAfter')],
    ['Shift+N', false, null],
    ['Mod+n', false, null],
    ['x', false, action('toggleComplete')],
    ['d', false, action('forceDelete')],
    ['Mod+Shift+ArrowRight', false, action('statusForward')],
    ['Mod+Shift+ArrowLeft', false, action('statusBackward')],
    ['Mod+Enter', false, action('focusNotes')],
    ['Tab', false, action('indent')],
    ['Shift+Tab', false, action('outdent')],
    ['Mod+ArrowUp', false, action('moveUp')],
    ['Mod+ArrowDown', false, action('moveDown')],
    ['Mod+Shift+ArrowUp', false, null],
    ['ArrowUp', false, action('focusUp')],
    ['ArrowDown', false, action('focusDown')],
    ['Backspace', true, action('deleteTask')],
    ['Backspace', false, null],
    ['?', false, null],
  ])('navigation %s (empty title: %s)', (spec, empty, expected) => {
    expect(navigationBinding(press(spec, cmd), empty)).toEqual(expected);
  });

  it.each([
    ['Escape', false, { kind: 'exitEditing' }],
    ['Enter', false, action('insertAfter', true)],
    ['Mod+Enter', false, action('focusNotes')],
    ['Mod+Shift+ArrowRight', false, action('statusForward')],
    ['Tab', false, action('indent')],
    ['Shift+Tab', false, action('outdent')],
    ['Mod+ArrowUp', false, action('moveUp', true)],
    ['Mod+ArrowDown', false, action('moveDown', true)],
    ['ArrowUp', false, action('focusUp', true)],
    ['ArrowDown', false, action('focusDown', true)],
    ['Backspace', true, action('deleteTask')],
    ['Backspace', false, null],
    ['e', false, null],
    ['x', false, null],
    ['ArrowLeft', false, null],
    ['Mod+z', false, null],
  ])('editing %s (empty title: %s)', (spec, empty, expected) => {
    expect(editingBinding(press(spec, cmd), empty)).toEqual(expected);
  });

  it.each([
    ['Mod+.', false, 'jumpToLast'],
    ['Mod+z', false, 'undo'],
    ['Mod+Z', false, 'undo'],
    ['Mod+Shift+Z', false, 'redo'],
    ['Mod+Shift+z', false, 'redo'],
    ['?', false, 'toggleShortcuts'],
    ['Shift+?', false, 'toggleShortcuts'],
    ['?', true, null],
    ['Mod+z', true, null],
    ['Mod+.', true, null],
    ['z', false, null],
    [',', false, 'toggleSettings'],
    [',', true, null],
    ['Mod+,', false, null],
  ])('page %s (in a text field: %s)', (spec, inField, expected) => {
    expect(pageBinding(press(spec, cmd), inField)).toEqual(expected);
  });
});

describe('window keys that name Ctrl, never Cmd', () => {
  it.each([
    ['Ctrl+Shift+S', false, 'openShare'],
    ['Ctrl+Shift+s', false, 'openShare'],
    ['Ctrl+Shift+S', true, null],
    ['Cmd+Ctrl+Shift+S', false, null],
    ['Cmd+Shift+S', false, null],
    ['Ctrl+S', false, null],
  ])('%s (in a text field: %s)', (spec, inField, expected) => {
    expect(pageBinding(press(spec), inField)).toEqual(expected);
  });

  // [key, code, modifiers] → position; AZERTY's "1" key gives "&" unshifted and "1" with Shift.
  it.each([
    ['1', 'Digit1', 'Ctrl', 0],
    ['9', 'Digit9', 'Ctrl', 8],
    ['&', 'Digit1', 'Ctrl', 0],
    ['1', 'Digit1', 'Ctrl+Shift', 0],
    ['!', 'Digit1', 'Ctrl+Shift', null],
    ['0', 'Digit0', 'Ctrl', null],
    ['1', 'Digit1', 'Cmd', null],
    ['1', 'Digit1', 'Ctrl+Alt', null],
    ['1', 'Digit1', 'Cmd+Ctrl', null],
    ['1', 'Digit1', '', null],
    ['2', '', 'Ctrl', 1],
    ['2', 'Numpad2', 'Ctrl', 1],
  ])('%s on %s with %s', (key, code, mods, expected) => {
    const k = { ...press(mods ? `${mods}+${key}` : key), code };
    expect(bucketNumberBinding(k)).toBe(expected);
  });
});

describe('input method composition', () => {
  it.each([
    [{ isComposing: true, keyCode: 13 }, true],
    [{ nativeEvent: { isComposing: true }, keyCode: 13 }, true],
    [{ isComposing: false, keyCode: 229 }, true],
    [{ isComposing: false, keyCode: 13 }, false],
    [{ nativeEvent: { isComposing: false }, keyCode: 38 }, false],
  ])('%j is composing: %s', (event, expected) => {
    expect(isComposing(event)).toBe(expected);
  });
});
