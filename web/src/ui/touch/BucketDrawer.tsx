import { History, Plus, Users } from 'lucide-react';
import { lazy, Suspense, useState } from 'react';
import { Drawer } from 'vaul';
import type { Bucket } from '../../sync/bucketApi';
import { openHistory, openSupport, toggleSettings } from '../page/pageEvents';
import './touch.css';

const NewBucketDialog = lazy(() => import('../buckets/NewBucketDialog'));

export interface BucketDrawerProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  buckets: readonly Bucket[];
  activeBucketId: string | null;
  pendingCount: number;
  onSelect(bucketId: string): void;
  onCreate(name: string): Promise<string>;
  onOpenInvites(): void;
}

/**
 * The narrow screen's bottom sheet of buckets, each with its history beside it (the wide layout's bucket
 * menu is not there), and invites, settings and support below.
 */
export default function BucketDrawer(props: BucketDrawerProps) {
  const { open, onOpenChange, buckets, activeBucketId, pendingCount } = props;
  const [creating, setCreating] = useState(false);
  const close = () => onOpenChange(false);
  return (
    <>
      <Drawer.Root open={open} onOpenChange={onOpenChange}>
        <Drawer.Portal>
          <Drawer.Overlay className="sheet-overlay" />
          <Drawer.Content className="sheet bucket-drawer">
            <div className="sheet-handle" aria-hidden="true" />
            <Drawer.Title className="sheet-title">Buckets</Drawer.Title>
            <Drawer.Description className="sr-only">Switch between task buckets</Drawer.Description>
            <div className="sheet-body">
              {buckets.map((bucket) => {
                const active = bucket.bucketId === activeBucketId;
                return (
                  <div key={bucket.bucketId} className="drawer-bucket-row">
                    <button
                      type="button"
                      className="drawer-bucket"
                      aria-label={`Switch to bucket ${bucket.name}`}
                      aria-current={active ? 'true' : undefined}
                      onClick={() => {
                        props.onSelect(bucket.bucketId);
                        close();
                      }}
                    >
                      <span>{bucket.name}</span>
                      {(bucket.memberCount ?? 1) > 1 && (
                        <span className="bucket-members">
                          <Users size={12} aria-hidden="true" />
                          {bucket.memberCount}
                        </span>
                      )}
                    </button>
                    <button
                      type="button"
                      className="drawer-bucket-history"
                      aria-label={`History of ${bucket.name}`}
                      onClick={() => {
                        // One modal at a time: the sheet makes way for the panel.
                        close();
                        openHistory(bucket.bucketId);
                      }}
                    >
                      <History size={16} aria-hidden="true" />
                    </button>
                  </div>
                );
              })}
              <button
                type="button"
                className="drawer-create"
                aria-label="Create new bucket"
                onClick={() => {
                  // One modal at a time: the sheet makes way for the dialog.
                  close();
                  setCreating(true);
                }}
              >
                <Plus size={16} aria-hidden="true" />
              </button>
            </div>
            <footer className="sheet-footer">
              {pendingCount > 0 && (
                <button
                  type="button"
                  className="drawer-text-button"
                  onClick={() => {
                    close();
                    props.onOpenInvites();
                  }}
                >
                  invites <span className="count-badge">{pendingCount}</span>
                </button>
              )}
              <button
                type="button"
                className="drawer-text-button"
                onClick={() => {
                  close();
                  toggleSettings();
                }}
              >
                settings
              </button>
              <button
                type="button"
                className="drawer-text-button"
                onClick={() => {
                  close();
                  openSupport();
                }}
              >
                support
              </button>
            </footer>
          </Drawer.Content>
        </Drawer.Portal>
      </Drawer.Root>
      {creating && (
        <Suspense>
          <NewBucketDialog
            open={creating}
            onOpenChange={setCreating}
            onCreate={props.onCreate}
            onCreated={props.onSelect}
          />
        </Suspense>
      )}
    </>
  );
}
