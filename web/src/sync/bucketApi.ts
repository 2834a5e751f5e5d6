// The directory requests behind the bucket registry. Errors are worded as the operation's name,
// " failed: " and the HTTP status.
import type { AuthedFetch } from './authedFetch';

export interface Bucket {
  bucketId: string;
  name: string;
  isOwner: boolean;
  memberCount?: number;
  joinedAt?: number;
  [other: string]: unknown;
}

const DIRECTORY = '/parties/user-directory/global';

async function expectOk(response: Response, operation: string): Promise<Response> {
  if (!response.ok) throw new Error(`${operation} failed: ${response.status}`);
  return response;
}

export function makeBucketApi(
  authedFetch: AuthedFetch,
  resolveUidToUsername: (uid: string) => Promise<string | null>,
) {
  return {
    async fetchUserBuckets(): Promise<Bucket[]> {
      const response = await expectOk(await authedFetch(DIRECTORY), 'fetchUserBuckets');
      const body = (await response.json()) as { buckets?: unknown };
      return Array.isArray(body.buckets) ? (body.buckets as Bucket[]) : [];
    },

    async createBucket(name: string, uid: string): Promise<string> {
      const response = await expectOk(
        await authedFetch(DIRECTORY, { method: 'POST', body: JSON.stringify({ name }) }),
        'createBucket',
      );
      const { bucketId } = (await response.json()) as { bucketId: string };
      let username = '';
      try {
        username = (await resolveUidToUsername(uid)) ?? '';
      } catch {
        // An unknown name only leaves the member list without it; the bucket exists either way.
      }
      await authedFetch(`/parties/bucket-party/${encodeURIComponent(bucketId)}/members`, {
        method: 'POST',
        body: JSON.stringify({ uid, role: 'owner', username }),
      });
      return bucketId;
    },

    async renameBucket(bucketId: string, name: string): Promise<void> {
      await expectOk(
        await authedFetch(DIRECTORY, { method: 'PATCH', body: JSON.stringify({ bucketId, name }) }),
        'renameBucket',
      );
    },

    async deleteBucket(bucketId: string): Promise<void> {
      const response = await authedFetch(DIRECTORY, { method: 'DELETE', body: JSON.stringify({ bucketId }) });
      if (response.ok) return;
      let message = `deleteBucket failed: ${response.status}`;
      try {
        const body = (await response.json()) as { error?: unknown };
        if (typeof body.error === 'string') message = body.error;
      } catch {
        // Not JSON: the status says it.
      }
      throw new Error(message);
    },

    async leaveBucket(bucketId: string): Promise<void> {
      await expectOk(
        await authedFetch(DIRECTORY, { method: 'DELETE', body: JSON.stringify({ bucketId }) }),
        'leaveBucket',
      );
    },

    async createTasksBatch(bucketId: string, tasks: readonly object[]): Promise<void> {
      // One at a time and in order, so the server appends them in the list's order.
      for (const task of tasks) {
        await authedFetch(`/parties/bucket-party/${encodeURIComponent(bucketId)}/tasks`, {
          method: 'POST',
          body: JSON.stringify(task),
        });
      }
    },
  };
}

export type BucketApi = ReturnType<typeof makeBucketApi>;
