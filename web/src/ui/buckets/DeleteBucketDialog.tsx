import * as Dialog from '@radix-ui/react-dialog';
import { Trash2 } from 'lucide-react';
import { useState } from 'react';
import { usageEvents } from '../root/usage';
import './buckets.css';
import { DialogButtons } from '../dialogs/DialogButtons';

export interface DeleteBucketDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  bucketName: string;
  onConfirm(): Promise<void>;
}

/** Confirms deleting a bucket; it stays open while deleting and when the deletion fails. */
export default function DeleteBucketDialog({
  open,
  onOpenChange,
  bucketName,
  onConfirm,
}: DeleteBucketDialogProps) {
  const [deleting, setDeleting] = useState(false);

  const confirm = async () => {
    if (deleting) return;
    setDeleting(true);
    try {
      await onConfirm();
      void usageEvents.track('bucket_deleted');
      onOpenChange(false);
    } catch (error) {
      console.error('Failed to delete bucket:', error);
    } finally {
      setDeleting(false);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !deleting && onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          role="alertdialog"
          className="dialog-content small-dialog"
          onKeyDown={(e) => e.stopPropagation()}
        >
          <div className="destructive-tile" aria-hidden="true">
            <Trash2 size={18} />
          </div>
          <Dialog.Title className="dialog-title">Delete bucket</Dialog.Title>
          <Dialog.Description className="dialog-description">
            <strong>{bucketName}</strong> and all its tasks will be permanently deleted. This cannot be
            undone.
          </Dialog.Description>
          <DialogButtons onCancel={() => onOpenChange(false)} busy={deleting}>
            <button
              type="button"
              className="button button-destructive"
              disabled={deleting}
              onClick={() => void confirm()}
            >
              {deleting ? 'Deleting…' : 'Delete'}
            </button>
          </DialogButtons>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
