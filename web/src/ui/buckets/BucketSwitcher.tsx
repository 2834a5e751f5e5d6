import * as ContextMenu from '@radix-ui/react-context-menu';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Ellipsis, Plus, Users } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import type { Bucket } from '../../sync/bucketApi';
import { copyText } from '../copyText';
import { BucketMenuItems, type CopyState } from './BucketMenu';
import './buckets.css';

const NewBucketDialog = lazy(() => import('./NewBucketDialog'));
const DeleteBucketDialog = lazy(() => import('./DeleteBucketDialog'));

const COPY_CONFIRM_MS = 1500;
const HINTED_BUCKETS = 9;

export interface BucketSwitcherProps {
  buckets: readonly Bucket[];
  activeBucketId: string | null;
  showShortcutHints: boolean;
  onSelect(bucketId: string): void;
  onCreate(name: string): Promise<string>;
  onRename(bucketId: string, name: string): Promise<void>;
  onDelete(bucketId: string): Promise<void>;
  onShare(bucketId: string): void;
  onHistory(bucketId: string): void;
  onLeave(bucketId: string): void;
}

/** The left column's list of buckets, with renaming and the bucket menu. */
export function BucketSwitcher(props: BucketSwitcherProps) {
  const { buckets, activeBucketId, showShortcutHints } = props;
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const saving = useRef(false);
  const [copied, setCopied] = useState<{ bucketId: string; state: CopyState } | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [newOpen, setNewOpen] = useState(false);
  const [deleting, setDeleting] = useState<Bucket | null>(null);

  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const startRename = (bucket: Bucket) => {
    if (!bucket.isOwner) return;
    setRenamingId(bucket.bucketId);
    setRenameText(bucket.name);
  };

  const endRename = () => {
    setRenamingId(null);
    setRenameText('');
  };

  const saveRename = async () => {
    if (saving.current) return;
    const name = renameText.trim();
    const bucketId = renamingId;
    if (name === '' || bucketId === null) {
      endRename();
      return;
    }
    saving.current = true;
    try {
      await props.onRename(bucketId, name);
    } catch (error) {
      console.error('Failed to rename bucket:', error);
    } finally {
      endRename();
      saving.current = false;
    }
  };

  const copyId = async (bucketId: string) => {
    const ok = await copyText(bucketId);
    if (!ok) console.error('Failed to copy bucket id: no clipboard on this page');
    clearTimeout(copyTimer.current);
    setCopied({ bucketId, state: ok ? 'copied' : 'failed' });
    copyTimer.current = setTimeout(() => setCopied(null), COPY_CONFIRM_MS);
  };

  return (
    <nav className="bucket-switcher" aria-label="Buckets">
      <ul className="bucket-list">
        {buckets.map((bucket, i) => {
          const renaming = renamingId === bucket.bucketId;
          const active = bucket.bucketId === activeBucketId;
          const menu = (kit: 'dropdown' | 'context') => (
            <BucketMenuItems
              kit={kit}
              bucket={bucket}
              canDelete={buckets.length > 1}
              copyState={copied?.bucketId === bucket.bucketId ? copied.state : null}
              onRename={() => startRename(bucket)}
              onShare={() => props.onShare(bucket.bucketId)}
              onHistory={() => props.onHistory(bucket.bucketId)}
              onCopyId={() => void copyId(bucket.bucketId)}
              onDelete={() => setDeleting(bucket)}
              onLeave={() => props.onLeave(bucket.bucketId)}
            />
          );
          return (
            <ContextMenu.Root key={bucket.bucketId}>
              <ContextMenu.Trigger asChild disabled={renaming}>
                <li className="bucket-row" data-active={active || undefined}>
                  {renaming ? (
                    <RenameField
                      name={bucket.name}
                      value={renameText}
                      onChange={setRenameText}
                      onSave={() => void saveRename()}
                      onCancel={endRename}
                    />
                  ) : (
                    <button
                      type="button"
                      className="bucket-name"
                      aria-label={`Switch to bucket ${bucket.name}`}
                      aria-current={active ? 'true' : undefined}
                      onClick={() => props.onSelect(bucket.bucketId)}
                      onDoubleClick={() => startRename(bucket)}
                    >
                      {bucket.name}
                    </button>
                  )}
                  {!renaming && !showShortcutHints && (bucket.memberCount ?? 1) > 1 && (
                    <span className="bucket-members" title={`${bucket.memberCount} members`}>
                      <Users size={12} aria-hidden="true" />
                      {bucket.memberCount}
                    </span>
                  )}
                  {!renaming && showShortcutHints && i < HINTED_BUCKETS && (
                    <kbd className="bucket-hint">{i + 1}</kbd>
                  )}
                  {!renaming && !showShortcutHints && (
                    <DropdownMenu.Root>
                      <DropdownMenu.Trigger asChild>
                        <button
                          type="button"
                          className="bucket-options"
                          aria-label={`Bucket options for ${bucket.name}`}
                        >
                          <Ellipsis size={14} />
                        </button>
                      </DropdownMenu.Trigger>
                      <DropdownMenu.Portal>
                        <DropdownMenu.Content className="menu" align="start" sideOffset={4}>
                          {menu('dropdown')}
                        </DropdownMenu.Content>
                      </DropdownMenu.Portal>
                    </DropdownMenu.Root>
                  )}
                </li>
              </ContextMenu.Trigger>
              <ContextMenu.Portal>
                <ContextMenu.Content className="menu">{menu('context')}</ContextMenu.Content>
              </ContextMenu.Portal>
            </ContextMenu.Root>
          );
        })}
      </ul>
      <button
        type="button"
        className="bucket-create"
        aria-label="Create new bucket"
        onClick={() => setNewOpen(true)}
      >
        <Plus size={14} aria-hidden="true" />
        <span className="sr-only">new bucket</span>
      </button>
      <Suspense>
        {newOpen && (
          <NewBucketDialog
            open={newOpen}
            onOpenChange={setNewOpen}
            onCreate={props.onCreate}
            onCreated={props.onSelect}
          />
        )}
        {deleting && (
          <DeleteBucketDialog
            open
            onOpenChange={(open) => !open && setDeleting(null)}
            bucketName={deleting.name}
            onConfirm={() => props.onDelete(deleting.bucketId)}
          />
        )}
      </Suspense>
    </nav>
  );
}

function RenameField(props: {
  name: string;
  value: string;
  onChange(value: string): void;
  onSave(): void;
  onCancel(): void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <input
      ref={ref}
      className="bucket-rename"
      spellCheck={false}
      aria-label={`Rename bucket ${props.name}`}
      value={props.value}
      onChange={(event) => props.onChange(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          event.stopPropagation();
          props.onSave();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          cancelled.current = true;
          props.onCancel();
        }
      }}
      onBlur={() => {
        if (!cancelled.current) props.onSave();
      }}
    />
  );
}
