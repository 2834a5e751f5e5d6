import type { ReactNode } from 'react';

/**
 * The closing row of a dialog: the way out first, then the dialog's own action (`children`). The way out
 * is disabled while the action runs, so a half-done action is never left behind by a stray click.
 */
export function DialogButtons({
  onCancel,
  cancelLabel = 'Cancel',
  busy = false,
  children,
}: {
  onCancel(): void;
  cancelLabel?: string;
  busy?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="dialog-buttons">
      <button type="button" className="button button-outline" disabled={busy} onClick={onCancel}>
        {cancelLabel}
      </button>
      {children}
    </div>
  );
}
