// Saving a text as a file the user keeps. A browser downloads it; the desktop shell has no way yet to
// save a file from its page, so there the caller offers the text to copy instead and says why.
import { isDesktop } from '../../config';

/** Whether this page can hand the user a file to keep. */
export const canSaveFiles = !isDesktop;

export function saveFile(fileName: string, text: string, contentType: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: contentType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
