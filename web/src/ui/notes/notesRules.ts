// What a note may hold beyond the editor's node set: which links survive, which code languages are
// named, and how large a note may grow. Notes come from other members, the device copy and AI
// assistants, so these rules hold for every note loaded, not only for what is typed.

/** Characters of text one task's notes may hold. */
export const NOTES_CHARACTER_LIMIT = 10_000;
/** The serialised notes the room accepts, in UTF-8 bytes. */
export const NOTES_HTML_BYTE_LIMIT = 256 * 1024;

const LINK_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

/** True for an absolute http, https or mailto address; everything else (javascript:, data:, …) is dropped. */
export function isSafeLink(href: string): boolean {
  try {
    return LINK_PROTOCOLS.has(new URL(href).protocol);
  } catch {
    return false;
  }
}

/** The languages code blocks are highlighted in; a class naming any other is not kept. */
export const CODE_LANGUAGES: ReadonlySet<string> = new Set([
  'arduino',
  'bash',
  'c',
  'cpp',
  'csharp',
  'css',
  'diff',
  'go',
  'graphql',
  'ini',
  'java',
  'javascript',
  'json',
  'kotlin',
  'less',
  'lua',
  'makefile',
  'markdown',
  'objectivec',
  'perl',
  'php',
  'php-template',
  'plaintext',
  'python',
  'python-repl',
  'r',
  'ruby',
  'rust',
  'scss',
  'shell',
  'sql',
  'swift',
  'typescript',
  'vbnet',
  'wasm',
  'xml',
  'yaml',
]);

export function knownLanguage(name: unknown): string | null {
  return typeof name === 'string' && CODE_LANGUAGES.has(name) ? name : null;
}

/** The notes value of a document's HTML: a lone empty paragraph is no notes. */
export function notesValue(html: string): string {
  return html === '<p></p>' ? '' : html;
}

export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/**
 * Whether an edit may stand: it may not take the text past the character limit, nor the HTML past what
 * the room accepts, unless it shrinks a note that is already over (an assistant may have written a
 * longer one, which opens whole and may be cut down).
 */
export function editAllowed(
  before: { characters: number; htmlBytes: () => number },
  after: { characters: number; htmlBytes: () => number },
): 'ok' | 'characters' | 'size' {
  if (after.characters > NOTES_CHARACTER_LIMIT && after.characters > before.characters) return 'characters';
  const afterBytes = after.htmlBytes();
  if (afterBytes > NOTES_HTML_BYTE_LIMIT && afterBytes > before.htmlBytes()) return 'size';
  return 'ok';
}
