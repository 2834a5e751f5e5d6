import { useEffect, useRef } from 'react';

export type RestoreChoice = 'bucket' | 'subtree';

export interface RestoreConfirmProps {
  moment: string;
  bucketName: string;
  /** The open bucket's focused task, when there is one: its subtree can be restored alone. */
  focusedTitle: string | null;
  busy: boolean;
  onChoose(choice: RestoreChoice): void;
  onCancel(): void;
}

/** Asks before a restore, under the chosen entry; the keyboard lands on the whole-bucket choice. */
export function RestoreConfirm({
  moment,
  bucketName,
  focusedTitle,
  busy,
  onChoose,
  onCancel,
}: RestoreConfirmProps) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div className="history-confirm" role="group" aria-label="Restore">
      <p className="history-confirm-text">
        Restore to how it was at {moment}, right after this change? Later changes are undone; the restore
        reaches everyone at once and shows up here as a change of its own.
      </p>
      <div className="history-confirm-buttons">
        <button
          ref={first}
          type="button"
          className="button button-small"
          disabled={busy}
          onClick={() => onChoose('bucket')}
        >
          Restore all of {bucketName}
        </button>
        {focusedTitle !== null && (
          <button
            type="button"
            className="button button-outline button-small"
            disabled={busy}
            onClick={() => onChoose('subtree')}
          >
            Restore only “{focusedTitle.trim() === '' ? 'untitled' : focusedTitle}”
          </button>
        )}
        <button
          type="button"
          className="button button-outline button-small"
          disabled={busy}
          onClick={onCancel}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}
