// A bucket's kept history, restoring it to a moment, and the owner's recently deleted buckets. The
// server keeps the change sets for its retention time; everything here only asks it.
import type { AuthedFetch } from './authedFetch';

export interface ChangeAuthor {
  /** Null for a change the server made on nobody's behalf. */
  uid: string | null;
  /** The change came from an assistant holding the user's agent token. */
  agent?: boolean;
}

export interface HistoryChange {
  seq: number;
  /** Milliseconds since the epoch. */
  at: number;
  author: ChangeAuthor;
  taskIds: string[];
}

export interface DeletedBucket {
  bucketId: string;
  name: string;
  deletedAt: number;
}

const DIRECTORY = '/parties/user-directory/global';
const party = (bucketId: string, resource: string) =>
  `/parties/bucket-party/${encodeURIComponent(bucketId)}/${resource}`;

/** The server's `{"error"}` text when it sent one, else the operation and the status. */
async function failure(response: Response, operation: string): Promise<Error> {
  try {
    const body = (await response.json()) as { error?: unknown };
    if (typeof body.error === 'string' && body.error !== '') return new Error(body.error);
  } catch {
    // Not JSON: the status says it.
  }
  return new Error(`${operation} failed: ${response.status}`);
}

function readChange(value: unknown): HistoryChange | null {
  if (typeof value !== 'object' || value === null) return null;
  const raw = value as Record<string, unknown>;
  const author = (typeof raw.author === 'object' && raw.author !== null ? raw.author : {}) as Record<
    string,
    unknown
  >;
  if (typeof raw.seq !== 'number' || typeof raw.at !== 'number') return null;
  return {
    seq: raw.seq,
    at: raw.at,
    author: { uid: typeof author.uid === 'string' ? author.uid : null, agent: author.agent === true },
    taskIds: Array.isArray(raw.taskIds)
      ? raw.taskIds.filter((id): id is string => typeof id === 'string')
      : [],
  };
}

export function makeHistoryApi(authedFetch: AuthedFetch) {
  return {
    /** Newest first; `before` (exclusive) pages back to older changes. */
    async listChanges(bucketId: string, limit: number, before?: number): Promise<HistoryChange[]> {
      const query = new URLSearchParams({ limit: String(limit) });
      if (before !== undefined) query.set('before', String(before));
      const response = await authedFetch(`${party(bucketId, 'history')}?${query}`);
      if (!response.ok) throw await failure(response, 'listChanges');
      const body = (await response.json()) as { changes?: unknown };
      const changes = Array.isArray(body.changes) ? body.changes : [];
      return changes.map(readChange).filter((change): change is HistoryChange => change !== null);
    },

    /**
     * Restores the bucket (or the subtree of `taskId`) to how it was at `at`, changes made exactly then
     * included. Answers the number of the change set it made, or the current one when nothing changed.
     */
    async restore(bucketId: string, at: number, taskId?: string): Promise<number> {
      const response = await authedFetch(party(bucketId, 'restore'), {
        method: 'POST',
        body: JSON.stringify(taskId === undefined ? { at } : { at, taskId }),
      });
      if (!response.ok) throw await failure(response, 'restore');
      const { seq } = (await response.json()) as { seq?: unknown };
      if (typeof seq !== 'number') throw new Error('restore failed: no change number in the reply');
      return seq;
    },

    /** The signed-in user's own buckets deleted within the retention time. */
    async listDeletedBuckets(): Promise<DeletedBucket[]> {
      const response = await authedFetch(`${DIRECTORY}?deleted`);
      if (!response.ok) throw await failure(response, 'listDeletedBuckets');
      const body = (await response.json()) as { buckets?: unknown };
      const buckets = Array.isArray(body.buckets) ? (body.buckets as Record<string, unknown>[]) : [];
      return buckets.flatMap((b) =>
        typeof b.bucketId === 'string' && typeof b.name === 'string'
          ? [
              {
                bucketId: b.bucketId,
                name: b.name,
                deletedAt: typeof b.deletedAt === 'number' ? b.deletedAt : 0,
              },
            ]
          : [],
      );
    },

    async restoreDeletedBucket(bucketId: string): Promise<{ bucketId: string; created: number }> {
      const response = await authedFetch(DIRECTORY, {
        method: 'POST',
        body: JSON.stringify({ action: 'restore-bucket', bucketId }),
      });
      if (!response.ok) throw await failure(response, 'restoreDeletedBucket');
      const body = (await response.json()) as { created?: unknown };
      return { bucketId, created: typeof body.created === 'number' ? body.created : 0 };
    },
  };
}

export type HistoryApi = ReturnType<typeof makeHistoryApi>;
