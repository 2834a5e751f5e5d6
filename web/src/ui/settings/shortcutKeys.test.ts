import { describe, expect, it } from 'vitest';
import { shortcutFromKeys, shortcutLabel, type KeyPress } from './shortcutKeys';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('shortcutFromKeys', () => {
  it.each([
    [press('KeyK', { ctrlKey: true, shiftKey: true }), 'CmdOrCtrl+Shift+K'],
    [
      press('KeyJ', { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }),
      'CmdOrCtrl+Alt+Shift+Super+J',
    ],
    [press('Digit7', { shiftKey: true, altKey: true }), 'Alt+Shift+7'],
    [press('F12'), 'F12'],
    [press('KeyQ'), 'Q'],
  ])('spells %o as %s', (keys, accelerator) => {
    expect(shortcutFromKeys(keys)).toEqual({ kind: 'shortcut', accelerator });
  });

  it('waits while only modifiers are down, and refuses keys the shell cannot grab', () => {
    for (const code of ['ControlLeft', 'ShiftRight', 'AltLeft', 'MetaLeft', 'OSRight']) {
      expect(shortcutFromKeys(press(code, { ctrlKey: true }))).toEqual({ kind: 'waiting' });
    }
    for (const code of ['Space', 'Enter', 'ArrowUp', 'Numpad1', 'F25', 'Comma']) {
      expect(shortcutFromKeys(press(code, { ctrlKey: true }))).toEqual({ kind: 'unsupported' });
    }
  });
});

describe('shortcutLabel', () => {
  it('names the Ctrl key as the keyboard does', () => {
    expect(shortcutLabel('CmdOrCtrl+Shift+K')).toBe('Ctrl+Shift+K');
    expect(shortcutLabel('Alt+Super+F9')).toBe('Alt+Super+F9');
  });
});
