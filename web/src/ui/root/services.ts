// The page's long-lived objects, one per page: the bucket registry, the member-name lookups and
// (once the engine is loaded) the task store.
import { authedFetch, session } from '../../accounts/auth';
import { engine } from '../../engine/engine';
import { deviceStore } from '../../storage/keyval';
import { makeBucketApi } from '../../sync/bucketApi';
import { makeHistoryApi } from '../../sync/historyApi';
import { BucketStore } from '../../sync/BucketStore';
import { makeInvitesApi } from '../../sync/invitesApi';
import { makeMemberNames } from '../../sync/memberNames';
import { makePortabilityApi } from '../../sync/portabilityApi';
import { makeProfile } from '../../sync/profile';

export const memberNames = makeMemberNames(authedFetch);

export const historyApi = makeHistoryApi(authedFetch);
export const portabilityApi = makePortabilityApi(authedFetch);

export const invitesApi = makeInvitesApi(authedFetch, memberNames, () => session.currentUid());

export const bucketStore = new BucketStore({
  api: makeBucketApi(authedFetch, memberNames.resolveUidToUsername),
  device: deviceStore,
  profile: makeProfile(authedFetch),
  // The registry starts only after the engine has loaded (see AppRoot).
  makeOnboardingTasks: () => JSON.parse(engine().makeOnboardingTasksJson()) as object[],
});
