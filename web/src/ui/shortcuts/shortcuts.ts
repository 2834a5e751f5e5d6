// The shortcut reference's content: a summary for the user, in the order it is shown.

export interface Shortcut {
  keys: string[];
  action: string;
}

export interface ShortcutSection {
  label: string;
  shortcuts: Shortcut[];
}

export const LEFT_COLUMN: ShortcutSection[] = [
  {
    label: 'Navigation',
    shortcuts: [
      { keys: ['↑', '↓'], action: 'Move focus' },
      { keys: ['⌘', '↑'], action: 'Move task up' },
      { keys: ['⌘', '↓'], action: 'Move task down' },
      { keys: ['⌘', '.'], action: 'Jump to last task' },
    ],
  },
  {
    label: 'Editing',
    shortcuts: [
      { keys: ['Enter'], action: 'New task below' },
      { keys: ['e'], action: 'Edit task' },
      { keys: ['n'], action: 'New task below' },
      { keys: ['Backspace'], action: 'Delete empty task' },
      { keys: ['Tab'], action: 'Indent' },
      { keys: ['⇧', 'Tab'], action: 'Outdent' },
    ],
  },
  {
    label: 'Status',
    shortcuts: [
      { keys: ['x'], action: 'Toggle complete' },
      { keys: ['d'], action: 'Delete task' },
      { keys: ['⌘', '⇧', '→'], action: 'Next status' },
      { keys: ['⌘', '⇧', '←'], action: 'Previous status' },
    ],
  },
];

export const RIGHT_COLUMN: ShortcutSection[] = [
  {
    label: 'Notes & Tools',
    shortcuts: [
      { keys: ['⌘', 'Enter'], action: 'Open notes' },
      { keys: ['Escape'], action: 'Return to list' },
      { keys: ['⌘', 'Z'], action: 'Undo' },
      { keys: ['⌘', '⇧', 'Z'], action: 'Redo' },
      { keys: ['⌘', 'D'], action: 'Toggle theme' },
    ],
  },
  {
    label: 'General',
    shortcuts: [
      { keys: ['⌘', 'K'], action: 'Command bar' },
      { keys: ['?'], action: 'This cheatsheet' },
      { keys: [','], action: 'Settings' },
      { keys: ['⌃', '1–9'], action: 'Switch bucket' },
    ],
  },
];
