// Taking a bucket out as a file and bringing files in, through the server, which reads and checks every
// file itself. A refusal comes back as the server's own words.
import type { AuthedFetch } from './authedFetch';

export type ExportFormat = 'opml' | 'markdown' | 'json';
export type ImportFormat = ExportFormat | 'text';

const DIRECTORY = '/parties/user-directory/global';
const bucketPath = (bucketId: string, resource: string) =>
  `/parties/bucket-party/${encodeURIComponent(bucketId)}/${resource}`;

/** The server's {"error"} when it sent one, else the operation's name and the status. */
export async function refusalOf(response: Response, operation: string): Promise<Error> {
  try {
    const body = (await response.json()) as { error?: unknown };
    if (typeof body.error === 'string' && body.error !== '') return new Error(body.error);
  } catch {
    // Not JSON: the status says it.
  }
  return new Error(`${operation} failed: ${response.status}`);
}

export interface ExportedFile {
  /** The file's name as the server's Content-Disposition gives it, or null without one. */
  fileName: string | null;
  contentType: string;
  text: string;
}

/**
 * The name a Content-Disposition gives a file: its UTF-8 `filename*` when present, else `filename`.
 * Only the last path part is kept, so a name cannot reach outside the folder it is saved in.
 */
export function dispositionFileName(header: string | null): string | null {
  if (!header) return null;
  let name: string | null = null;
  const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (encoded) {
    try {
      name = decodeURIComponent(encoded[1]!.trim());
    } catch {
      name = null;
    }
  }
  name ??=
    /filename\s*=\s*"([^"]*)"/i.exec(header)?.[1] ?? /filename\s*=\s*([^;\s]+)/i.exec(header)?.[1] ?? null;
  const base = name?.split(/[\\/]/).pop()?.trim();
  return base ? base : null;
}

export function makePortabilityApi(authedFetch: AuthedFetch) {
  return {
    async exportBucket(bucketId: string, format: ExportFormat): Promise<ExportedFile> {
      const response = await authedFetch(`${bucketPath(bucketId, 'export')}?format=${format}`);
      if (!response.ok) throw await refusalOf(response, 'exportBucket');
      return {
        fileName: dispositionFileName(response.headers.get('Content-Disposition')),
        contentType: response.headers.get('Content-Type') ?? 'text/plain',
        text: await response.text(),
      };
    },

    /** Adds the file's tasks at the end of the bucket; answers how many were created. */
    async importIntoBucket(bucketId: string, format: ImportFormat, content: string): Promise<number> {
      const response = await authedFetch(`${bucketPath(bucketId, 'import')}?format=${format}`, {
        method: 'POST',
        body: content,
        headers: { 'Content-Type': 'text/plain; charset=utf-8' },
      });
      if (!response.ok) throw await refusalOf(response, 'importIntoBucket');
      const { created } = (await response.json()) as { created: number };
      return created;
    },

    /** Makes a new bucket from the file; answers its id and how many tasks it holds. */
    async importAsNewBucket(
      name: string,
      format: ImportFormat,
      content: string,
    ): Promise<{ bucketId: string; created: number }> {
      const response = await authedFetch(DIRECTORY, {
        method: 'POST',
        body: JSON.stringify({ action: 'import-bucket', name, format, content }),
      });
      if (!response.ok) throw await refusalOf(response, 'importAsNewBucket');
      return (await response.json()) as { bucketId: string; created: number };
    },
  };
}

export type PortabilityApi = ReturnType<typeof makePortabilityApi>;
