// The page's long-lived objects, one per page: the bucket registry and (once the engine is loaded)
// the task store.
import { authedFetch } from '../../accounts/auth';
import { engine } from '../../engine/engine';
import { deviceStore } from '../../storage/keyval';
import { makeBucketApi } from '../../sync/bucketApi';
import { BucketStore } from '../../sync/BucketStore';
import { makeProfile, resolveUidToUsername } from '../../sync/profile';

export const bucketStore = new BucketStore({
  api: makeBucketApi(authedFetch, (uid) => resolveUidToUsername(authedFetch, uid)),
  device: deviceStore,
  profile: makeProfile(authedFetch),
  // The registry starts only after the engine has loaded (see AppRoot).
  makeOnboardingTasks: () => JSON.parse(engine().makeOnboardingTasksJson()) as object[],
});
