import { session } from '../accounts/auth';
import { loadEngine } from '../engine/engine';
import { readTaskCopyEarly } from '../engine/pageHost';
import { PREF_ACTIVE_BUCKET } from '../storage/preferences';
import { AppRoot } from '../ui/root/AppRoot';
import { mountPage } from '../ui/root/mountPage';

// A signed-in page needs the engine and the open bucket's device copy before it can draw a row: both
// start now, alongside mounting, rather than once the session has been reported.
if (session.currentUser) {
  loadEngine().catch(() => undefined); // a failure is shown where the page waits for the engine
  let bucketId: string | null = null;
  try {
    bucketId = localStorage.getItem(PREF_ACTIVE_BUCKET);
  } catch {
    // Read when the bucket registry has chosen one.
  }
  if (bucketId) readTaskCopyEarly(bucketId);
}

mountPage(<AppRoot />);
