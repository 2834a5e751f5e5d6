import { useMemo } from 'react';
import { useRemoteFlag } from '../../accounts/remoteFlags';
import { useBucketMentions } from '../sharing/useBucketMentions';
import { makeTokenSources } from './tokenSources';
import type { TokenSources } from './tokenMenuModel';

/** The token menu's sources for the open bucket; one value for every row, so rows stay memoised. */
export function useTokenSources(bucketId: string | null): TokenSources {
  const dueDateEnabled = useRemoteFlag('dueDateEnabled', true);
  const mentionEnabled = useRemoteFlag('mentionEnabled', true);
  const mentions = useBucketMentions(bucketId);
  return useMemo(
    () => makeTokenSources({ dueDateEnabled, mentionEnabled, mentions }),
    [dueDateEnabled, mentionEnabled, mentions],
  );
}
