import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { authedFetch, signOut } from '../../accounts/auth';
import { useAuth } from '../../accounts/AuthContext';
import { SignInView } from '../../accounts/SignInView';
import { createTaskStore } from '../../engine/createTaskStore';
import { loadEngine } from '../../engine/engine';
import { EMPTY_SNAPSHOT, type TaskStoreApi } from '../../engine/taskStore';
import { PREF_GITHUB_USERNAME } from '../../storage/preferences';
import { fetchGithubUsername } from '../../sync/profile';
import { AppPage } from '../page/AppPage';
import { LoadingSkeleton } from '../page/LoadingSkeleton';
import { signOutFlow } from '../settings/signOutFlow';
import { SmallScreenGate } from '../touch/SmallScreenGate';
import { APP_ERROR_TEXT, ErrorBoundary } from './ErrorBoundary';
import { bucketStore } from './services';
import { usageEvents } from './usage';

/** "/app": the loading view, the sign-in view or the outliner, from the sign-in state. */
export function AppRoot() {
  const { user, loading } = useAuth();
  if (loading) return <LoadingSkeleton />;
  if (!user) return <SignInView />;
  return (
    <ErrorBoundary logPrefix="App error:" message={APP_ERROR_TEXT}>
      <SmallScreenGate>
        <EngineGate key={user.uid} uid={user.uid} />
      </SmallScreenGate>
    </ErrorBoundary>
  );
}

function EngineGate({ uid }: { uid: string }) {
  const [ready, setReady] = useState(false);
  const [failure, setFailure] = useState<Error | null>(null);
  useEffect(() => {
    loadEngine().then(
      () => setReady(true),
      (error: unknown) => setFailure(error instanceof Error ? error : new Error(String(error))),
    );
  }, []);
  if (failure) throw failure;
  return ready ? <SignedInApp uid={uid} /> : <LoadingSkeleton />;
}

function readCachedUsername(): string | null {
  try {
    return localStorage.getItem(PREF_GITHUB_USERNAME);
  } catch {
    return null;
  }
}

/** The cached GitHub name at once, replaced by the profile's when it arrives. */
function useGithubUsername(uid: string): string | null {
  const [name, setName] = useState(readCachedUsername);
  useEffect(() => {
    let wanted = true;
    fetchGithubUsername(authedFetch).then(
      (fetched) => {
        if (!wanted || fetched === null) return;
        setName(fetched);
        try {
          localStorage.setItem(PREF_GITHUB_USERNAME, fetched);
        } catch {
          // Shown for this page only.
        }
      },
      (error: unknown) => console.error('Failed to fetch GitHub username:', error),
    );
    return () => {
      wanted = false;
    };
  }, [uid]);
  return name;
}

function useTaskStoreSnapshot(store: TaskStoreApi) {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, () => EMPTY_SNAPSHOT);
}

function SignedInApp({ uid }: { uid: string }) {
  const buckets = useSyncExternalStore(bucketStore.subscribe, bucketStore.getState);
  const store = useMemo(() => createTaskStore(), []);
  const snapshot = useTaskStoreSnapshot(store);
  const githubUsername = useGithubUsername(uid);

  useEffect(() => {
    void bucketStore.init(uid);
    return () => bucketStore.teardown();
  }, [uid]);

  // Keep the task store on the registry's active bucket; a new pair closes the old bucket first.
  const bound = useRef<string | null>(null);
  const activeBucketId = buckets.activeBucketId;
  useEffect(() => {
    if (activeBucketId === null) return;
    const pair = `${uid}\n${activeBucketId}`;
    if (bound.current === pair) return;
    if (bound.current !== null) store.teardown();
    bound.current = pair;
    store.init(uid, activeBucketId);
  }, [uid, activeBucketId, store]);

  useEffect(() => {
    // Hiding comes before unloading and leaves time for the device write to finish; a page that is
    // only hidden keeps working, and saving then costs one write.
    const leave = () => store.leavePage();
    const onHidden = () => document.visibilityState === 'hidden' && leave();
    window.addEventListener('pagehide', leave);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('pagehide', leave);
      document.removeEventListener('visibilitychange', onHidden);
      store.teardown();
      bound.current = null;
    };
  }, [store]);

  const [signOutFailed, setSignOutFailed] = useState(false);
  const onSignOut = useCallback(async () => {
    setSignOutFailed(false);
    try {
      await signOutFlow({
        report: () => void usageEvents.track('signed_out'),
        teardownStores: () => {
          store.teardown();
          bound.current = null;
          bucketStore.teardown();
        },
        signOut,
        reopenStores: () => void bucketStore.init(uid),
      });
    } catch (error) {
      setSignOutFailed(true);
      throw error;
    }
  }, [store, uid]);

  if (buckets.isLoading || snapshot.isLoading) return <LoadingSkeleton />;
  return (
    <AppPage
      store={store}
      snapshot={snapshot}
      buckets={buckets}
      githubUsername={githubUsername}
      uid={uid}
      onSignOut={onSignOut}
      signOutFailed={signOutFailed}
    />
  );
}
