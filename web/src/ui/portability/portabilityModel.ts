// The choices of the export and import dialogs and the words they show, as plain functions.
import { BUCKET_MAX_TASKS } from '../../core/limits';
import type { OutlineSummary } from '../../engine/types';
import type { ExportFormat, ImportFormat } from '../../sync/portabilityApi';

export interface FormatChoice<F extends string> {
  format: F;
  label: string;
  extension: string;
}

export const EXPORT_FORMATS: readonly FormatChoice<ExportFormat>[] = [
  { format: 'opml', label: 'OPML', extension: 'opml' },
  { format: 'markdown', label: 'Markdown', extension: 'md' },
  { format: 'json', label: 'JSON (backup)', extension: 'json' },
];

export const IMPORT_FORMATS: readonly FormatChoice<ImportFormat>[] = [
  { format: 'opml', label: 'OPML', extension: 'opml' },
  { format: 'markdown', label: 'Markdown list', extension: 'md' },
  { format: 'text', label: 'Indented text', extension: 'txt' },
  { format: 'json', label: 'nubo JSON backup', extension: 'json' },
];

/** The name to save an export under when the server named none: the bucket's name and the extension. */
export function exportFileName(bucketName: string, format: ExportFormat): string {
  const extension = EXPORT_FORMATS.find((choice) => choice.format === format)!.extension;
  // Characters that no file system takes, and nothing that reads as a folder.
  const base =
    [...bucketName]
      .map((c) => (c < ' ' || '\\/:*?"<>|'.includes(c) ? '_' : c))
      .join('')
      .trim() || 'bucket';
  return `${base}.${extension}`;
}

const EXTENSIONS: Record<string, ImportFormat> = {
  opml: 'opml',
  xml: 'opml',
  md: 'markdown',
  markdown: 'markdown',
  json: 'json',
  txt: 'text',
  text: 'text',
};

/**
 * The format a file most likely is: by its name's extension, else by how its text starts (XML, JSON, a
 * list item) and plain indented text otherwise. The user can always pick another.
 */
export function guessImportFormat(fileName: string | null, text: string): ImportFormat {
  const extension = fileName?.toLowerCase().match(/\.([a-z]+)$/)?.[1];
  if (extension && extension in EXTENSIONS) return EXTENSIONS[extension]!;
  const start = text.trimStart();
  if (start.startsWith('<')) return 'opml';
  if (start.startsWith('[') || start.startsWith('{')) return 'json';
  if (/^\s*[-*+] /m.test(text)) return 'markdown';
  return 'text';
}

/** A new bucket's name from the file's: the name without its extension. */
export function bucketNameFromFile(fileName: string): string {
  return fileName.replace(/\.[^.]*$/, '').trim();
}

const tasks = (n: number) => `${n.toLocaleString('en-US')} ${n === 1 ? 'task' : 'tasks'}`;
/** Levels listed one by one in a preview; deeper ones are summed up. */
export const PREVIEW_LEVELS = 5;

/** What the preview says the file holds, or why it cannot be imported. */
export function previewText(summary: OutlineSummary): { ok: boolean; text: string } {
  if ('error' in summary) return { ok: false, text: `This file cannot be imported: ${summary.error}` };
  if (summary.count === 0) return { ok: false, text: 'This file holds no tasks.' };
  const { levels } = summary;
  if (levels.length === 1) return { ok: true, text: `${tasks(summary.count)}, all at the top level.` };
  const parts = levels
    .slice(0, PREVIEW_LEVELS)
    .map((count, depth) => `${count.toLocaleString('en-US')} at level ${depth + 1}`);
  if (levels.length > PREVIEW_LEVELS) {
    const deeper = levels.slice(PREVIEW_LEVELS).reduce((sum, count) => sum + count, 0);
    parts.push(`${deeper.toLocaleString('en-US')} deeper, down to level ${levels.length}`);
  }
  return { ok: true, text: `${tasks(summary.count)} in ${levels.length} levels: ${parts.join(', ')}.` };
}

/** The largest file the page reads, the readers' own limit (a server may be set to take more or less). */
export const IMPORT_MAX_BYTES = 10 * 1024 * 1024;

/** Why a file of `bytes` is not even read. */
export function tooLargeText(bytes: number): string {
  const mib = (bytes / (1024 * 1024)).toLocaleString('en-US', { maximumFractionDigits: 1 });
  return `This file cannot be imported: it is ${mib} MiB, and a file may be at most 10 MiB.`;
}

/**
 * Below these an import into the open bucket goes in through the page's own list as one undo step: one
 * patch of creates, well inside what the room takes in one message (5,000 changes, 1 MiB). Larger files
 * go to the server's import, which reads and stores them itself.
 */
export const UNDOABLE_IMPORT_MAX_TASKS = 2000;
export const UNDOABLE_IMPORT_MAX_CHARS = 256 * 1024;

/**
 * Whether an import of `count` tasks from a text of `chars` characters into a list of `loadedTasks` (null
 * while it loads) can be one undo step.
 */
export function fitsOneUndoStep(count: number, chars: number, loadedTasks: number | null): boolean {
  return (
    loadedTasks !== null &&
    count > 0 &&
    count <= UNDOABLE_IMPORT_MAX_TASKS &&
    chars <= UNDOABLE_IMPORT_MAX_CHARS &&
    loadedTasks + count <= BUCKET_MAX_TASKS
  );
}

/** What the dialog says once the tasks are made. */
export function importedText(created: number, bucketName: string): string {
  return `Imported ${tasks(created)} into “${bucketName}”.`;
}
