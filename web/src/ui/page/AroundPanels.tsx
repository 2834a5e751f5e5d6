import { lazy, Suspense, useRef } from 'react';
import type { Task } from '../../engine/types';
import type { Invite } from '../../sync/invitesApi';
import type { PendingInvites } from '../../sync/PendingInvites';
import type { BucketState } from '../../sync/BucketStore';
import type { RowAction } from '../keys/bindings';
import { bucketStore } from '../root/services';
import type { Rect } from '../touch/placement';

// Every panel and dialog loads when it is first opened, so the first load carries only the list.
const SettingsPanel = lazy(() => import('../settings/SettingsPanel'));
const ShareDialog = lazy(() => import('../sharing/ShareDialog'));
const InviteCard = lazy(() => import('../sharing/InviteCard'));
const InvitesView = lazy(() => import('../sharing/InvitesView'));
const BucketDrawer = lazy(() => import('../touch/BucketDrawer'));
const TouchActionBar = lazy(() => import('../touch/TouchActionBar'));

export interface ActionPanel {
  index: number;
  anchor: Rect;
}

export interface AroundPanelsProps {
  narrow: boolean;
  buckets: BucketState;
  invites: PendingInvites;
  pending: readonly Invite[];
  focusedTask: Task | undefined;
  settingsOpen: boolean;
  setSettingsOpen(open: boolean): void;
  onSignOut(): Promise<void>;
  signOutFailed: boolean;
  shareBucketId: string | null;
  setShareBucketId(id: string | null): void;
  confirmInvite: Invite | null;
  setConfirmInvite(invite: Invite | null): void;
  invitesOpen: boolean;
  setInvitesOpen(open: boolean): void;
  mobileBucketOpen: boolean;
  setMobileBucketOpen(open: boolean): void;
  actionPanel: ActionPanel | null;
  setActionPanel(panel: ActionPanel | null): void;
  onAction(action: RowAction, index: number): void;
}

/** The panels and dialogs around the list: settings, sharing, invites and the touch controls. */
export function AroundPanels(p: AroundPanelsProps) {
  // Sheets stay mounted once opened, so they can slide out when closed.
  const settingsMounted = useEverTrue(p.settingsOpen);
  const drawerMounted = useEverTrue(p.mobileBucketOpen);
  const shareBucket = p.buckets.buckets.find((bucket) => bucket.bucketId === p.shareBucketId);
  return (
    <Suspense>
      {settingsMounted && (
        <SettingsPanel
          open={p.settingsOpen}
          onOpenChange={p.setSettingsOpen}
          narrow={p.narrow}
          onSignOut={p.onSignOut}
          signOutFailed={p.signOutFailed}
        />
      )}
      {shareBucket && (
        <ShareDialog
          key={shareBucket.bucketId}
          bucketId={shareBucket.bucketId}
          bucketName={shareBucket.name}
          isOwner={shareBucket.isOwner}
          onClose={() => p.setShareBucketId(null)}
        />
      )}
      {p.invitesOpen && (
        <InvitesView
          pending={p.pending}
          onChoose={(invite) => {
            p.setInvitesOpen(false);
            p.setConfirmInvite(invite);
          }}
          onClose={() => p.setInvitesOpen(false)}
        />
      )}
      {p.confirmInvite && (
        <InviteCard
          key={p.confirmInvite.id}
          invite={p.confirmInvite}
          onAccept={(invite) => p.invites.acceptInvite(invite)}
          onDecline={(invite) => p.invites.declineInvite(invite)}
          onClose={() => p.setConfirmInvite(null)}
        />
      )}
      {p.narrow && drawerMounted && (
        <BucketDrawer
          open={p.mobileBucketOpen}
          onOpenChange={p.setMobileBucketOpen}
          buckets={p.buckets.buckets}
          activeBucketId={p.buckets.activeBucketId}
          pendingCount={p.pending.length}
          onSelect={(id) => bucketStore.setActiveBucket(id)}
          onCreate={(name) => bucketStore.createBucket(name)}
          onOpenInvites={() => p.setInvitesOpen(true)}
        />
      )}
      {p.narrow && p.actionPanel && p.focusedTask && (
        <TouchActionBar
          task={p.focusedTask}
          index={p.actionPanel.index}
          anchor={p.actionPanel.anchor}
          onAction={p.onAction}
          onClose={() => p.setActionPanel(null)}
        />
      )}
    </Suspense>
  );
}

function useEverTrue(flag: boolean): boolean {
  const ever = useRef(false);
  if (flag) ever.current = true;
  return ever.current;
}
