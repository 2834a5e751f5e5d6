// The sizes the collaboration room accepts. An edit past them would show on screen and then be refused
// by the room, so the interface refuses it first and says so.

/** The longest title the room stores, in UTF-8 bytes. */
export const TITLE_MAX_BYTES = 10 * 1024;
/** The longest notes the room stores, in UTF-8 bytes of their HTML. */
export const NOTES_MAX_BYTES = 256 * 1024;
/** The most changes the room takes in one message, so the most tasks one paste may add. */
export const PASTE_MAX_TASKS = 5000;
/** The most tasks one bucket may hold. */
export const BUCKET_MAX_TASKS = 50_000;

/** The length of `text` in UTF-8 bytes, without encoding it. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    } else bytes += 3;
  }
  return bytes;
}
