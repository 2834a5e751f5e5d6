// Pasting several lines into a row: the clipboard's outline, checked against what the room accepts
// before anything changes, then inserted by the store as one undo step. A paste that cannot be taken
// says why; a single line is left to the title input's own paste.
import { BUCKET_MAX_TASKS, PASTE_MAX_TASKS, TITLE_MAX_BYTES } from '../../core/limits';
import type { OutlineSummary } from '../../engine/types';

/** The part of a paste event's clipboard data this reads. */
export interface ClipboardText {
  readonly types: readonly string[];
  getData(type: string): string;
}

const looksLikeOpml = (text: string) => /^\s*(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*)*<opml[\s>]/.test(text);

/**
 * The text to paste: an OPML payload when the clipboard offers one (other outliners put it beside their
 * plain text, under a type of their own or as XML), else the plain text.
 */
export function clipboardOutline(data: ClipboardText): string {
  for (const type of data.types) {
    const lowered = type.toLowerCase();
    if (lowered === 'text/plain' || lowered === 'text/html') continue;
    if (!lowered.includes('opml') && !lowered.endsWith('xml')) continue;
    const text = data.getData(type);
    if (looksLikeOpml(text)) return text;
  }
  return data.getData('text/plain');
}

const count = (n: number) => n.toLocaleString('en-US');

/** Why an outline cannot be pasted into a bucket of `loadedTasks` tasks, or null when it can. */
export function pasteRefusal(summary: OutlineSummary, loadedTasks: number): string | null {
  if ('error' in summary)
    return `The pasted text could not be read as an outline: ${summary.error}. Nothing was pasted.`;
  if (summary.count > PASTE_MAX_TASKS)
    return (
      `One paste can add at most ${count(PASTE_MAX_TASKS)} tasks; this outline has ${count(summary.count)}. ` +
      'Nothing was pasted; import it as a file instead.'
    );
  if (loadedTasks + summary.count > BUCKET_MAX_TASKS)
    return (
      `A bucket can hold at most ${count(BUCKET_MAX_TASKS)} tasks; this paste would make ` +
      `${count(loadedTasks + summary.count)}. Nothing was pasted.`
    );
  if (summary.longestTitleBytes > TITLE_MAX_BYTES)
    return (
      `A title can be at most ${count(TITLE_MAX_BYTES)} bytes; the pasted outline has one of ` +
      `${count(summary.longestTitleBytes)}. Nothing was pasted.`
    );
  return null;
}

/** What a paste into a row needs of the engine and the store. */
export interface PasteTarget {
  isOutlineText(text: string): boolean;
  outlineSummary(text: string | Uint8Array, format: string): OutlineSummary;
  loadedTasks(): number;
  pasteOutline(taskId: string, text: string): number;
}

const encoder = new TextEncoder();

/**
 * Pastes `text` into the task's row as an outline. True when the paste was taken care of here (inserted,
 * or refused and said so); false for a single line, which the title input pastes itself.
 */
export function pasteIntoRow(
  target: PasteTarget,
  taskId: string,
  text: string,
  notify: (message: string) => void,
): boolean {
  if (!target.isOutlineText(text)) return false;
  const summary = target.outlineSummary(text.length > 4096 ? encoder.encode(text) : text, '');
  const refusal = pasteRefusal(summary, target.loadedTasks());
  if (refusal !== null) {
    notify(refusal);
    return true;
  }
  // The row went away between the key press and now (another member deleted it).
  if (target.pasteOutline(taskId, text) === 0) notify('The row pasted into is gone. Nothing was pasted.');
  return true;
}
