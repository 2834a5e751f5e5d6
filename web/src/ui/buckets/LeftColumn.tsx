import { bucketStore } from '../root/services';
import type { BucketState } from '../../sync/BucketStore';
import { openHistory, openSupport, toggleSettings } from '../page/pageEvents';
import { Wordmark } from '../page/Wordmark';
import { BucketSwitcher } from './BucketSwitcher';
import { useControlHeld } from './useControlHeld';

interface LeftColumnProps {
  githubUsername: string | null;
  buckets: BucketState;
  pendingCount: number;
  onShare(bucketId: string): void;
  onOpenInvites(): void;
}

/** The wide layout's left column: the wordmark, the buckets, and the invites/settings/support buttons. */
export function LeftColumn({
  githubUsername,
  buckets,
  pendingCount,
  onShare,
  onOpenInvites,
}: LeftColumnProps) {
  const controlHeld = useControlHeld();
  return (
    <aside className="left-column">
      <Wordmark username={githubUsername} />
      {buckets.buckets.length > 0 && (
        <BucketSwitcher
          buckets={buckets.buckets}
          activeBucketId={buckets.activeBucketId}
          showShortcutHints={controlHeld}
          onSelect={(id) => bucketStore.setActiveBucket(id)}
          onCreate={(name) => bucketStore.createBucket(name)}
          onRename={(id, name) => bucketStore.renameBucket(id, name)}
          onDelete={(id) => bucketStore.deleteBucket(id)}
          onShare={onShare}
          onHistory={(id) => openHistory(id)}
          onLeave={(id) => void bucketStore.leaveBucket(id)}
        />
      )}
      <div className="left-column-bottom">
        {pendingCount > 0 && (
          <button type="button" className="text-button" onClick={onOpenInvites}>
            invites <span className="count-badge">{pendingCount}</span>
          </button>
        )}
        <button type="button" className="text-button" onClick={toggleSettings}>
          settings
        </button>
        <button type="button" className="text-button" onClick={() => openSupport()}>
          support
        </button>
      </div>
    </aside>
  );
}
