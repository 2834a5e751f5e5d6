import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { PendingInvites } from '../../sync/PendingInvites';
import { bucketStore, invitesApi } from '../root/services';

/** The signed-in user's pending invites for the life of the page: fetched at start and on each return. */
export function usePendingInvites(uid: string) {
  const invites = useMemo(
    () => new PendingInvites({ api: invitesApi, refreshBuckets: () => bucketStore.refreshBuckets() }),
    // A new user gets a new list; the api and the registry are the page's own and never change.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the signed-in user is what the list belongs to
    [uid],
  );
  useEffect(() => {
    void invites.refresh();
    const onVisible = () => document.visibilityState === 'visible' && void invites.refresh();
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      document.removeEventListener('visibilitychange', onVisible);
      invites.stop();
    };
  }, [invites]);
  const pending = useSyncExternalStore(invites.subscribe, invites.getPending);
  return { invites, pending };
}
