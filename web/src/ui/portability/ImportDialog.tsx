import * as Dialog from '@radix-ui/react-dialog';
import { useMemo, useState, type ChangeEvent, type FormEvent } from 'react';
import type { OutlineSummary } from '../../engine/types';
import { refocusRowSoon } from '../rows/rowFocus';
import type { ImportFormat, PortabilityApi } from '../../sync/portabilityApi';
import {
  IMPORT_FORMATS,
  IMPORT_MAX_BYTES,
  bucketNameFromFile,
  fitsOneUndoStep,
  guessImportFormat,
  importedText,
  previewText,
  tooLargeText,
} from './portabilityModel';
import './portability.css';
import { DialogButtons } from '../dialogs/DialogButtons';

export interface ImportDialogProps {
  /** The open bucket, or null when none is open (then only a new bucket can take the file). */
  openBucket: { bucketId: string; name: string } | null;
  api: Pick<PortabilityApi, 'importIntoBucket' | 'importAsNewBucket'>;
  /** Reads a text as the server's import would. */
  summarize(text: string | Uint8Array, format: ImportFormat): OutlineSummary;
  /**
   * The open bucket's own list: a file small enough goes in through it, as the user's own edit that one
   * undo takes back, instead of as the server's change.
   */
  openList: {
    /** Null while the list is still loading. */
    loadedTasks(): number | null;
    importOutline(text: string, format: ImportFormat): number;
  } | null;
  /** A new bucket was made from the file; the list of buckets should show it. */
  onNewBucket(bucketId: string): void;
  /**
   * The dialog is done; `madeBucketId` is the bucket it made, to open now. Opening it at once would
   * take the page, and this dialog with its result, away while the bucket loads.
   */
  onClose(madeBucketId: string | null): void;
}

type Destination = 'open' | 'new';
type Outcome = { kind: 'error' | 'done'; text: string };

const encoder = new TextEncoder();
const NEW_BUCKET_NAME = 'Imported';

/**
 * Brings a file (or pasted text) in: shows what it holds before anything is written, then adds it to the
 * open list as one undo step, or lets the server read and store it as one change (a new bucket, or a file
 * too large for one step).
 */
export default function ImportDialog({
  openBucket,
  api,
  summarize,
  openList,
  onNewBucket,
  onClose,
}: ImportDialogProps) {
  const [content, setContent] = useState('');
  const [fileName, setFileName] = useState<string | null>(null);
  const [format, setFormat] = useState<ImportFormat>('text');
  // Once the user picks a format, typing or pasting more text no longer guesses another.
  const [formatPicked, setFormatPicked] = useState(false);
  const [destination, setDestination] = useState<Destination>(openBucket ? 'open' : 'new');
  const [newName, setNewName] = useState(NEW_BUCKET_NAME);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [madeBucketId, setMadeBucketId] = useState<string | null>(null);
  const close = () => onClose(madeBucketId);

  const summary = useMemo(
    () =>
      content.trim() === ''
        ? null
        : summarize(content.length > 4096 ? encoder.encode(content) : content, format),
    [content, format, summarize],
  );
  const preview = useMemo(() => (summary === null ? null : previewText(summary)), [summary]);

  const takeText = (text: string, name: string | null) => {
    setContent(text);
    setFileName(name);
    if (name !== null || !formatPicked) setFormat(guessImportFormat(name, text));
    if (name !== null) setFormatPicked(false);
    setOutcome(null);
    if (name !== null && bucketNameFromFile(name) !== '') setNewName(bucketNameFromFile(name));
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    if (file.size > IMPORT_MAX_BYTES) {
      // Not read at all: a file this size would only hold the page up on its way to the same refusal.
      takeText('', file.name);
      setOutcome({ kind: 'error', text: tooLargeText(file.size) });
      return;
    }
    try {
      takeText(await file.text(), file.name);
    } catch (error) {
      setOutcome({ kind: 'error', text: `The file could not be read: ${(error as Error).message}` });
    }
  };

  const target = destination === 'open' && openBucket ? openBucket : null;
  const ready = preview?.ok === true && !busy && (target !== null || newName.trim() !== '');

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setOutcome(null);
    try {
      const count = summary !== null && 'count' in summary ? summary.count : 0;
      if (target && openList && fitsOneUndoStep(count, content.length, openList.loadedTasks())) {
        const created = openList.importOutline(content, format);
        if (created === 0) throw new Error('the open list did not take the file');
        setOutcome({
          kind: 'done',
          text: `${importedText(created, target.name)} One undo takes it out again.`,
        });
      } else if (target) {
        const created = await api.importIntoBucket(target.bucketId, format, content);
        const undo = ' It is too large for one undo step: History can restore the bucket to before it.';
        setOutcome({ kind: 'done', text: importedText(created, target.name) + undo });
      } else {
        const name = newName.trim();
        const { bucketId, created } = await api.importAsNewBucket(name, format, content);
        setOutcome({ kind: 'done', text: importedText(created, name) });
        setMadeBucketId(bucketId);
        onNewBucket(bucketId);
      }
      setContent('');
      setFileName(null);
    } catch (error) {
      console.error('Failed to import:', error);
      setOutcome({ kind: 'error', text: `The import failed: ${(error as Error).message}` });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !busy && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content portability-dialog"
          onKeyDown={(e) => e.stopPropagation()}
          // The command bar that opened the dialog is gone: the keyboard goes back to the list, on the
          // last imported row when the open bucket took the file.
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            refocusRowSoon();
          }}
        >
          <form onSubmit={(event) => void submit(event)}>
            <Dialog.Title className="dialog-title">Import</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Bring tasks in from OPML, a Markdown list, indented text or a nubo JSON backup.
            </Dialog.Description>
            <fieldset className="portability-fields" disabled={busy}>
              <label className="field-label" htmlFor="import-file">
                File
              </label>
              <input
                id="import-file"
                type="file"
                accept=".opml,.xml,.md,.markdown,.txt,.json,text/*,application/json,application/xml"
                onChange={(event) => void chooseFile(event)}
              />
              <label className="field-label" htmlFor="import-text">
                {fileName ? `Text of ${fileName}` : '…or paste the text'}
              </label>
              <textarea
                id="import-text"
                className="text-field portability-text"
                spellCheck={false}
                value={content}
                onChange={(event) => takeText(event.target.value, null)}
              />
              <label className="field-label" htmlFor="import-format">
                Format
              </label>
              <select
                id="import-format"
                className="text-field"
                value={format}
                onChange={(event) => {
                  setFormat(event.target.value as ImportFormat);
                  setFormatPicked(true);
                }}
              >
                {IMPORT_FORMATS.map((choice) => (
                  <option key={choice.format} value={choice.format}>
                    {choice.label}
                  </option>
                ))}
              </select>
            </fieldset>
            <fieldset className="portability-choices" disabled={busy}>
              <legend className="field-label">Into</legend>
              {openBucket && (
                <label className="portability-choice">
                  <input
                    type="radio"
                    name="import-destination"
                    checked={destination === 'open'}
                    onChange={() => setDestination('open')}
                  />
                  the open bucket, “{openBucket.name}”
                </label>
              )}
              <div className="portability-choice">
                <label className="portability-choice">
                  <input
                    type="radio"
                    name="import-destination"
                    checked={destination === 'new'}
                    onChange={() => setDestination('new')}
                  />
                  a new bucket
                </label>
                <input
                  aria-label="New bucket name"
                  className="text-field portability-name"
                  value={newName}
                  maxLength={200}
                  onFocus={() => setDestination('new')}
                  onChange={(event) => setNewName(event.target.value)}
                />
              </div>
            </fieldset>
            {preview && (
              <p className={preview.ok ? 'portability-preview' : 'portability-error'} role="status">
                {preview.text}
              </p>
            )}
            {outcome && (
              <p
                className={outcome.kind === 'error' ? 'portability-error' : 'portability-status'}
                role="alert"
              >
                {outcome.text}
              </p>
            )}
            <DialogButtons
              onCancel={close}
              cancelLabel={outcome?.kind === 'done' ? 'Close' : 'Cancel'}
              busy={busy}
            >
              <button type="submit" className="button" disabled={!ready}>
                {busy ? 'Importing…' : 'Import'}
              </button>
            </DialogButtons>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
