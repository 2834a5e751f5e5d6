import * as ContextMenu from '@radix-ui/react-context-menu';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Check, CircleAlert, Copy, History, LogOut, Pencil, Share2, Trash2 } from 'lucide-react';
import type { Bucket } from '../../sync/bucketApi';

export type CopyState = 'copied' | 'failed';

export interface BucketMenuActions {
  onRename(): void;
  onShare(): void;
  onHistory(): void;
  onCopyId(): void;
  onDelete(): void;
  onLeave(): void;
}

interface BucketMenuItemsProps extends BucketMenuActions {
  kit: 'dropdown' | 'context';
  bucket: Bucket;
  canDelete: boolean;
  copyState: CopyState | null;
}

/** The bucket menu's items, the same in the options menu and in the row's context menu. */
export function BucketMenuItems({ kit, bucket, canDelete, copyState, ...actions }: BucketMenuItemsProps) {
  const Item = kit === 'dropdown' ? DropdownMenu.Item : ContextMenu.Item;
  const Separator = kit === 'dropdown' ? DropdownMenu.Separator : ContextMenu.Separator;
  const owner = bucket.isOwner;
  return (
    <>
      {owner && (
        <Item className="menu-item" onSelect={actions.onRename}>
          <Pencil size={14} /> Rename
        </Item>
      )}
      <Item className="menu-item" onSelect={actions.onShare}>
        <Share2 size={14} /> {owner ? 'Share...' : 'Members...'}
      </Item>
      <Item className="menu-item" onSelect={actions.onHistory}>
        <History size={14} /> History...
      </Item>
      <Item
        className="menu-item"
        onSelect={(event) => {
          // The item shows the outcome, so the menu stays open for it.
          event.preventDefault();
          actions.onCopyId();
        }}
      >
        {copyState === 'copied' ? (
          <>
            <Check size={14} /> Copied!
          </>
        ) : copyState === 'failed' ? (
          <span className="menu-copy-failed" role="status">
            <CircleAlert size={14} /> Copy failed — no clipboard here
          </span>
        ) : (
          <>
            <Copy size={14} /> Copy ID
          </>
        )}
      </Item>
      {(owner ? canDelete : true) && <Separator className="menu-separator" />}
      {owner && canDelete && (
        <Item className="menu-item menu-item-destructive" onSelect={actions.onDelete}>
          <Trash2 size={14} /> Delete
        </Item>
      )}
      {!owner && (
        <Item className="menu-item menu-item-destructive" onSelect={actions.onLeave}>
          <LogOut size={14} /> Leave
        </Item>
      )}
    </>
  );
}
