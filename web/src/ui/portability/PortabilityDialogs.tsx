import { lazy, Suspense, useCallback, useEffect, useMemo } from 'react';
import type { TaskStoreApi } from '../../engine/taskStore';
import { engine } from '../../engine/engine';
import type { ImportFormat } from '../../sync/portabilityApi';
import type { BucketState } from '../../sync/BucketStore';
import { bucketStore, portabilityApi } from '../root/services';
import { setPortabilityDialog, usePortabilityDialog } from './portabilityDialogs';

const ExportDialog = lazy(() => import('./ExportDialog'));
const ImportDialog = lazy(() => import('./ImportDialog'));

/** The export or import dialog, whichever the command bar opened, for the open bucket. */
export function PortabilityDialogs({ buckets, store }: { buckets: BucketState; store: TaskStoreApi }) {
  const open = usePortabilityDialog();
  const close = useCallback(() => setPortabilityDialog(null), []);
  const summarize = useCallback(
    (text: string | Uint8Array, format: ImportFormat) => engine().outlineSummary(text, format),
    [],
  );
  const refreshBuckets = useCallback(() => void bucketStore.refreshBuckets(), []);
  const closeImport = useCallback((madeBucketId: string | null) => {
    setPortabilityDialog(null);
    if (madeBucketId !== null) bucketStore.setActiveBucket(madeBucketId);
  }, []);
  const openList = useMemo(
    () => ({
      loadedTasks: () => (store.getSnapshot().isLoading ? null : store.getSnapshot().tasks.length),
      importOutline: (text: string, format: ImportFormat) => store.importOutline(text, format),
    }),
    [store],
  );
  const active = buckets.buckets.find((bucket) => bucket.bucketId === buckets.activeBucketId);
  const openBucket = active ? { bucketId: active.bucketId, name: active.name } : null;
  // Without an open bucket there is nothing to export; the request must not wait for one.
  const nothingToExport = open === 'export' && openBucket === null;
  useEffect(() => {
    if (nothingToExport) setPortabilityDialog(null);
  }, [nothingToExport]);
  if (open === null) return null;
  return (
    <Suspense>
      {open === 'export' && openBucket ? (
        <ExportDialog
          bucketId={openBucket.bucketId}
          bucketName={openBucket.name}
          api={portabilityApi}
          onClose={close}
        />
      ) : open === 'import' ? (
        <ImportDialog
          openBucket={openBucket}
          api={portabilityApi}
          summarize={summarize}
          openList={openBucket ? openList : null}
          onNewBucket={refreshBuckets}
          onClose={closeImport}
        />
      ) : null}
    </Suspense>
  );
}
