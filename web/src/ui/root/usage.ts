// The page's usage-event reporter.
import { authedFetch, session } from '../../accounts/auth';
import { makeUsageEvents } from '../../sync/usageEvents';

export const usageEvents = makeUsageEvents(authedFetch, () => session.currentUid() !== null);
