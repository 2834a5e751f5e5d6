// The registry of the signed-in user's buckets and the active one. Readers subscribe; every change
// publishes a new immutable state.
import type { KeyValueStore } from '../storage/keyval';
import { PREF_ACTIVE_BUCKET, onboardedKey } from '../storage/preferences';
import type { Bucket, BucketApi } from './bucketApi';

export interface BucketState {
  readonly buckets: readonly Bucket[];
  readonly activeBucketId: string | null;
  readonly isLoading: boolean;
}

export interface Profile {
  checkOnboarded(): Promise<boolean>;
  setOnboarded(): Promise<void>;
}

export interface BucketStoreDeps {
  api: BucketApi;
  device: KeyValueStore;
  profile: Profile;
  makeOnboardingTasks(): object[];
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const INITIAL: BucketState = { buckets: [], activeBucketId: null, isLoading: true };
const FETCH_ATTEMPTS = 3;

const cacheKey = (uid: string) => `nubo:bucket-cache:${uid}`;

export class BucketStore {
  private state: BucketState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private uid: string | null = null;
  private generation = 0;

  constructor(private readonly deps: BucketStoreDeps) {}

  getState = (): BucketState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async init(uid: string): Promise<void> {
    if (this.uid === uid) return;
    this.uid = uid;
    const generation = ++this.generation;
    const current = () => generation === this.generation;

    const cached = await this.readCache(uid);
    if (!current()) return;
    if (cached.length > 0) {
      this.publish({ buckets: cached, activeBucketId: this.chooseActive(cached), isLoading: false });
    }

    try {
      let buckets = await this.fetchWithRetries(current);
      if (!current()) return;
      if (buckets.length === 0) {
        buckets = await this.createFirstBucket(uid, current);
        if (!current()) return;
      }
      const activeBucketId = this.chooseActive(buckets);
      this.publish({ buckets, activeBucketId, isLoading: false });
      if (activeBucketId) this.remember(activeBucketId);
      this.writeCache(buckets);
    } catch (error) {
      if (!current()) return;
      console.error('Bucket init failed:', error);
      this.publish({ ...this.state, isLoading: false });
    }
  }

  teardown(): void {
    this.uid = null;
    this.generation++;
    this.publish(INITIAL);
  }

  setActiveBucket(bucketId: string): void {
    this.publish({ ...this.state, activeBucketId: bucketId });
    this.remember(bucketId);
  }

  async createBucket(name: string): Promise<string> {
    const uid = this.requireUid();
    const bucketId = await this.deps.api.createBucket(name, uid);
    const buckets = await this.deps.api.fetchUserBuckets();
    this.publish({ ...this.state, buckets });
    this.writeCache(buckets);
    return bucketId;
  }

  async renameBucket(bucketId: string, name: string): Promise<void> {
    await this.deps.api.renameBucket(bucketId, name);
    const buckets = this.state.buckets.map((b) => (b.bucketId === bucketId ? { ...b, name } : b));
    this.publish({ ...this.state, buckets });
    this.writeCache(buckets);
  }

  async deleteBucket(bucketId: string): Promise<void> {
    if (this.state.buckets.length <= 1) return; // the last bucket cannot be deleted
    await this.deps.api.deleteBucket(bucketId);
    const buckets = this.state.buckets.filter((b) => b.bucketId !== bucketId);
    let activeBucketId = this.state.activeBucketId;
    if (activeBucketId === bucketId) activeBucketId = buckets[0]?.bucketId ?? null;
    this.publish({ ...this.state, buckets, activeBucketId });
    if (activeBucketId) this.remember(activeBucketId);
  }

  async leaveBucket(bucketId: string): Promise<void> {
    try {
      await this.leaveBucketOrThrow(bucketId);
    } catch (error) {
      console.error('Failed to leave bucket:', error);
    }
  }

  /** Leaves a bucket and refreshes the list; unlike `leaveBucket`, a failure reaches the caller. */
  async leaveBucketOrThrow(bucketId: string): Promise<void> {
    await this.deps.api.leaveBucket(bucketId);
    this.publishFetched(await this.deps.api.fetchUserBuckets());
  }

  async refreshBuckets(): Promise<void> {
    try {
      this.publishFetched(await this.deps.api.fetchUserBuckets());
    } catch (error) {
      console.error('Failed to refresh buckets:', error);
    }
  }

  private publishFetched(buckets: Bucket[]): void {
    let activeBucketId = this.state.activeBucketId;
    if (!buckets.some((b) => b.bucketId === activeBucketId)) activeBucketId = buckets[0]?.bucketId ?? null;
    this.publish({ ...this.state, buckets, activeBucketId });
  }

  private async fetchWithRetries(current: () => boolean): Promise<Bucket[]> {
    const sleep = this.deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.deps.api.fetchUserBuckets();
      } catch (error) {
        if (attempt >= FETCH_ATTEMPTS || !current()) throw error;
        console.log(`[BucketStore] Fetch failed (attempt ${attempt}), retrying...`);
        await sleep(attempt * 1000);
      }
    }
  }

  private async createFirstBucket(uid: string, current: () => boolean): Promise<Bucket[]> {
    const onboarded =
      this.storage()?.getItem(onboardedKey(uid)) === '1' || (await this.deps.profile.checkOnboarded());
    if (!current()) return [];
    const bucketId = await this.deps.api.createBucket('tasks', uid);
    if (!onboarded) {
      await this.deps.api.createTasksBatch(bucketId, this.deps.makeOnboardingTasks());
      await this.deps.profile.setOnboarded().catch(() => undefined);
      this.storage()?.setItem(onboardedKey(uid), '1');
    }
    const now = this.deps.now ?? Date.now;
    return [{ bucketId, name: 'tasks', isOwner: true, joinedAt: now() }];
  }

  private chooseActive(buckets: readonly Bucket[]): string | null {
    const remembered = this.storage()?.getItem(PREF_ACTIVE_BUCKET) ?? null;
    if (remembered && buckets.some((b) => b.bucketId === remembered)) return remembered;
    return buckets[0]?.bucketId ?? null;
  }

  private remember(bucketId: string): void {
    this.storage()?.setItem(PREF_ACTIVE_BUCKET, bucketId);
  }

  private async readCache(uid: string): Promise<Bucket[]> {
    try {
      const value = await this.deps.device.get(cacheKey(uid));
      return Array.isArray(value) ? (value as Bucket[]) : [];
    } catch {
      return [];
    }
  }

  private writeCache(buckets: readonly Bucket[]): void {
    if (!this.uid) return;
    this.deps.device.set(cacheKey(this.uid), buckets).catch(() => undefined);
  }

  private requireUid(): string {
    if (!this.uid) throw new Error('Not authenticated');
    return this.uid;
  }

  private storage(): Pick<Storage, 'getItem' | 'setItem'> | undefined {
    return this.deps.storage ?? (typeof localStorage === 'undefined' ? undefined : localStorage);
  }

  private publish(state: BucketState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}
