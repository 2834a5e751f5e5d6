import * as Dialog from '@radix-ui/react-dialog';
import { useEffect } from 'react';
import { LEFT_COLUMN, RIGHT_COLUMN, type ShortcutSection } from './shortcuts';
import './shortcuts.css';

function Column({ sections }: { sections: ShortcutSection[] }) {
  return (
    <div className="shortcut-column">
      {sections.map((section) => (
        <section key={section.label} className="shortcut-section">
          <h3>{section.label}</h3>
          {section.shortcuts.map((shortcut) => (
            <div key={shortcut.action + shortcut.keys.join()} className="shortcut-line">
              <span className="shortcut-action">{shortcut.action}</span>
              <span className="shortcut-keys">
                {shortcut.keys.map((key) => (
                  <kbd key={key}>{key}</kbd>
                ))}
              </span>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

/**
 * The keyboard cheatsheet; Escape, "?" or a click outside closes it, and the keyboard then goes to
 * `onClosed` (the outliner's focused row) rather than wherever the dialog would put it back.
 */
export function ShortcutReference({
  open,
  onOpenChange,
  onClosed,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  onClosed(): void;
}) {
  // The dialog's own Escape and outside-click handling start listening only after it is drawn, so a key or
  // click that comes at once would be lost. These listen before it opens: an Escape on the page (this one
  // is on from the start) and a press on the overlay (a handler of the element, there as soon as it is).
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onOpenChange(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onOpenChange]);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" onPointerDown={() => onOpenChange(false)} />
        <Dialog.Content
          className="dialog-content shortcut-dialog"
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            onClosed();
          }}
        >
          <Dialog.Title className="dialog-title">Keyboard shortcuts</Dialog.Title>
          <Dialog.Description className="dialog-description">
            Quick reference for all keyboard-driven workflows.
          </Dialog.Description>
          <div className="shortcut-columns">
            <Column sections={LEFT_COLUMN} />
            <Column sections={RIGHT_COLUMN} />
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
