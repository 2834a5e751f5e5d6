// The page's synthetic key presses and window events, so every button that mirrors a key goes the
// same way as the key itself.

/** Sends "," to the window, which toggles the settings panel. */
export function toggleSettings(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', bubbles: true }));
}

/** Sends Ctrl+K to the window, which toggles the command bar. */
export function openCommandBar(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
}

export const OPEN_HISTORY_EVENT = 'open-history';

/** Opens the History panel of a bucket, the open one when none is named. */
export function openHistory(bucketId?: string): void {
  window.dispatchEvent(new CustomEvent(OPEN_HISTORY_EVENT, { detail: bucketId ? { bucketId } : undefined }));
}

export type SupportType = 'feedback' | 'bug' | 'question';

/** Opens the support dialog, optionally with a request type chosen. */
export function openSupport(type?: SupportType): void {
  window.dispatchEvent(new CustomEvent('open-support', { detail: type ? { type } : undefined }));
}
