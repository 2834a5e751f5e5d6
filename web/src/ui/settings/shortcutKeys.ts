// Turning a key press in the settings panel into a global shortcut in the shell's notation
// ("CmdOrCtrl+Shift+K"), and that notation back into what the user reads.

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type ShortcutKeys =
  | { kind: 'shortcut'; accelerator: string }
  /** Only modifiers so far: keep listening for the key that goes with them. */
  | { kind: 'waiting' }
  | { kind: 'unsupported' };

const MODIFIER_CODE = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/;

/** The shell's name of the key: letters, digits and function keys, the keys it can grab. */
function keyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1] ?? null;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1] ?? null;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return null;
}

/**
 * The accelerator a key press spells. Reads the physical key (`code`), so Shift+7 is "Shift+7" and
 * not whatever character the layout puts there; modifiers come in the shell's own order.
 */
export function shortcutFromKeys(press: KeyPress): ShortcutKeys {
  if (MODIFIER_CODE.test(press.code)) return { kind: 'waiting' };
  const key = keyName(press.code);
  if (key === null) return { kind: 'unsupported' };
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('CmdOrCtrl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  parts.push(key);
  return { kind: 'shortcut', accelerator: parts.join('+') };
}

/** How a shortcut reads in the panel: "CmdOrCtrl" is the Ctrl key on Linux. */
export function shortcutLabel(accelerator: string): string {
  return accelerator.replace(/^CmdOrCtrl\+/, 'Ctrl+');
}
