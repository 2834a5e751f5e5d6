import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { usageEvents } from '../root/usage';
import './buckets.css';
import { DialogButtons } from '../dialogs/DialogButtons';

export interface NewBucketDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onCreate(name: string): Promise<string>;
  onCreated?: (bucketId: string) => void;
}

/** Asks for a name and creates a bucket; a failure keeps the dialog open with the name. */
export default function NewBucketDialog({ open, onOpenChange, onCreate, onCreated }: NewBucketDialogProps) {
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) {
      setName('');
      setCreating(false);
      return;
    }
    const frame = requestAnimationFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed === '' || creating) return;
    setCreating(true);
    try {
      const bucketId = await onCreate(trimmed);
      void usageEvents.track('bucket_created');
      onOpenChange(false);
      onCreated?.(bucketId);
    } catch (error) {
      console.error('Failed to create bucket:', error);
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !creating && onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog-content small-dialog" onKeyDown={(e) => e.stopPropagation()}>
          <form onSubmit={(event) => void submit(event)}>
            <Dialog.Title className="dialog-title">New bucket</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Create a new bucket to organise your tasks.
            </Dialog.Description>
            <label className="field-label" htmlFor="create-bucket-name">
              Name
            </label>
            <input
              ref={inputRef}
              id="create-bucket-name"
              name="bucketName"
              className="text-field"
              placeholder="e.g. work, personal, side-project"
              autoComplete="off"
              spellCheck={false}
              disabled={creating}
              value={name}
              onChange={(event) => setName(event.target.value)}
            />
            <DialogButtons onCancel={() => onOpenChange(false)} busy={creating}>
              <button type="submit" className="button" disabled={creating || name.trim() === ''}>
                {creating ? 'Creating…' : 'Create'}
              </button>
            </DialogButtons>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
