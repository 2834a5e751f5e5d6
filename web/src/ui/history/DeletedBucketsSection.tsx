import { useEffect, useState } from 'react';
import type { DeletedBucket } from '../../sync/historyApi';
import { ageText } from '../age';
import { showNotice } from '../notices/notices';
import { bucketStore, historyApi } from '../root/services';

/**
 * The signed-in user's own buckets deleted within the time the server keeps history, each with a way
 * back. A restored bucket comes back with its tasks, members and history, and opens.
 */
export function DeletedBucketsSection() {
  const [buckets, setBuckets] = useState<DeletedBucket[] | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);

  useEffect(() => {
    let live = true;
    historyApi.listDeletedBuckets().then(
      (found) => live && setBuckets(found),
      (error: unknown) => {
        if (!live) return;
        setBuckets([]);
        setMessage({ text: error instanceof Error ? error.message : 'Could not list them', failed: true });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const restore = async (bucket: DeletedBucket) => {
    if (busyId !== null) return;
    setBusyId(bucket.bucketId);
    setMessage(null);
    try {
      const { created } = await historyApi.restoreDeletedBucket(bucket.bucketId);
      setBuckets((list) => list?.filter((b) => b.bucketId !== bucket.bucketId) ?? null);
      await bucketStore.refreshBuckets();
      bucketStore.setActiveBucket(bucket.bucketId);
      // Opening the bucket takes the keyboard to its list and closes the settings, so the page says it.
      showNotice(`Restored “${bucket.name}” with ${created} ${created === 1 ? 'task' : 'tasks'}.`);
    } catch (error) {
      setMessage({
        text: `Restore failed: ${error instanceof Error && error.message ? error.message : 'unknown error'}`,
        failed: true,
      });
    } finally {
      setBusyId(null);
    }
  };

  const now = Date.now();
  return (
    <>
      {buckets === null ? (
        <p className="settings-muted">Loading…</p>
      ) : buckets.length === 0 ? (
        <p className="settings-muted">None deleted recently.</p>
      ) : (
        <ul className="deleted-buckets" aria-label="Deleted buckets">
          {buckets.map((bucket) => (
            <li key={bucket.bucketId} className="settings-row">
              <span className="settings-ellipsis">
                {bucket.name}{' '}
                <span className="settings-muted">· deleted {ageText(bucket.deletedAt, now)}</span>
              </span>
              <button
                type="button"
                className="button button-outline button-small"
                disabled={busyId !== null}
                aria-label={`Restore bucket ${bucket.name}`}
                onClick={() => void restore(bucket)}
              >
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
      {message && (
        <p className={message.failed ? 'settings-error' : 'settings-muted'} role="status">
          {message.text}
        </p>
      )}
    </>
  );
}
