import * as Dialog from '@radix-ui/react-dialog';
import { useState, type FormEvent } from 'react';
import type { ExportFormat, ExportedFile, PortabilityApi } from '../../sync/portabilityApi';
import { copyText } from '../copyText';
import { EXPORT_FORMATS, exportFileName } from './portabilityModel';
import { canSaveFiles, saveFile } from './saveFile';
import './portability.css';
import { DialogButtons } from '../dialogs/DialogButtons';

export interface ExportDialogProps {
  bucketId: string;
  bucketName: string;
  api: Pick<PortabilityApi, 'exportBucket'>;
  onClose(): void;
}

type Outcome = { kind: 'error'; text: string } | { kind: 'copy'; file: ExportedFile; copied: boolean | null };

/** Fetches the open bucket as a file in the chosen format and saves it. */
export default function ExportDialog({ bucketId, bucketName, api, onClose }: ExportDialogProps) {
  const [format, setFormat] = useState<ExportFormat>('opml');
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setOutcome(null);
    try {
      const file = await api.exportBucket(bucketId, format);
      if (canSaveFiles) {
        saveFile(file.fileName ?? exportFileName(bucketName, format), file.text, file.contentType);
        onClose();
      } else {
        setOutcome({ kind: 'copy', file, copied: null });
      }
    } catch (error) {
      console.error('Failed to export bucket:', error);
      setOutcome({ kind: 'error', text: `The export failed: ${(error as Error).message}` });
    } finally {
      setBusy(false);
    }
  };

  const copy = async (file: ExportedFile) => {
    setOutcome({ kind: 'copy', file, copied: await copyText(file.text) });
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog-content small-dialog" onKeyDown={(e) => e.stopPropagation()}>
          <form onSubmit={(event) => void submit(event)}>
            <Dialog.Title className="dialog-title">Export bucket</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Save “{bucketName}” as a file.
            </Dialog.Description>
            <fieldset className="portability-choices" disabled={busy}>
              <legend className="field-label">Format</legend>
              {EXPORT_FORMATS.map((choice) => (
                <label key={choice.format} className="portability-choice">
                  <input
                    type="radio"
                    name="export-format"
                    value={choice.format}
                    checked={format === choice.format}
                    onChange={() => setFormat(choice.format)}
                  />
                  {choice.label}
                </label>
              ))}
            </fieldset>
            {outcome?.kind === 'error' && (
              <p className="portability-error" role="alert">
                {outcome.text}
              </p>
            )}
            {outcome?.kind === 'copy' && (
              <div className="portability-status" role="status">
                <p>
                  The desktop app cannot save files yet. Copy the export and paste it into a file instead.
                </p>
                {outcome.copied === true && <p>Copied to the clipboard.</p>}
                {outcome.copied === false && (
                  <p className="portability-error">
                    The clipboard could not be reached, so nothing was copied.
                  </p>
                )}
              </div>
            )}
            <DialogButtons
              onCancel={onClose}
              cancelLabel={outcome?.kind === 'copy' ? 'Close' : 'Cancel'}
              busy={busy}
            >
              {outcome?.kind === 'copy' ? (
                <button type="button" className="button" onClick={() => void copy(outcome.file)}>
                  Copy to clipboard
                </button>
              ) : (
                <button type="submit" className="button" disabled={busy}>
                  {busy ? 'Exporting…' : 'Export'}
                </button>
              )}
            </DialogButtons>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
