import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BucketStore, type BucketStoreDeps } from './BucketStore';
import type { Bucket, BucketApi } from './bucketApi';

const bucket = (bucketId: string, name = bucketId): Bucket => ({ bucketId, name, isOwner: true });

function memoryStorage() {
  const map = new Map<string, string>();
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    map,
  };
}

function setup(overrides: Partial<BucketApi> = {}, onboarded = false) {
  const device = new Map<string, unknown>();
  const storage = memoryStorage();
  const api = {
    fetchUserBuckets: vi.fn(async () => [bucket('a'), bucket('b')]),
    createBucket: vi.fn(async () => 'new'),
    renameBucket: vi.fn(async () => undefined),
    deleteBucket: vi.fn(async () => undefined),
    leaveBucket: vi.fn(async () => undefined),
    createTasksBatch: vi.fn(async () => undefined),
    ...overrides,
  } as unknown as BucketApi;
  const sleeps: number[] = [];
  const deps: BucketStoreDeps = {
    api,
    device: { get: async (k) => device.get(k), set: async (k, v) => void device.set(k, v) },
    profile: { checkOnboarded: async () => onboarded, setOnboarded: vi.fn(async () => undefined) },
    makeOnboardingTasks: () => [{ id: 't1' }, { id: 't2' }],
    storage,
    sleep: async (ms) => void sleeps.push(ms),
    now: () => 42,
  };
  return { store: new BucketStore(deps), api, device, storage, sleeps, deps };
}

describe('BucketStore', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  it('onboards a new user with one bucket "tasks" holding the onboarding tasks', async () => {
    const { store, api, storage } = setup({ fetchUserBuckets: vi.fn(async () => []) });
    await store.init('u1');
    expect(api.createBucket).toHaveBeenCalledWith('tasks', 'u1');
    expect(api.createTasksBatch).toHaveBeenCalledWith('new', [{ id: 't1' }, { id: 't2' }]);
    expect(storage.map.get('nubo:onboarded:u1')).toBe('1');
    expect(store.getState()).toEqual({
      buckets: [{ bucketId: 'new', name: 'tasks', isOwner: true, joinedAt: 42 }],
      activeBucketId: 'new',
      isLoading: false,
    });
  });

  it('gives an already onboarded user an empty first bucket', async () => {
    const { store, api } = setup({ fetchUserBuckets: vi.fn(async () => []) }, true);
    await store.init('u1');
    expect(api.createBucket).toHaveBeenCalled();
    expect(api.createTasksBatch).not.toHaveBeenCalled();
  });

  it('retries the fetch after 1000 and 2000 ms and starts normally on the third answer', async () => {
    const fetchUserBuckets = vi
      .fn()
      .mockRejectedValueOnce(new Error('x'))
      .mockRejectedValueOnce(new Error('y'))
      .mockResolvedValue([bucket('a')]);
    const { store, sleeps } = setup({ fetchUserBuckets });
    await store.init('u1');
    expect(sleeps).toEqual([1000, 2000]);
    expect(store.getState().activeBucketId).toBe('a');
  });

  it("ignores a remembered bucket the user no longer has, and another user's cache", async () => {
    const { store, storage, device } = setup();
    storage.setItem('nubo:activeBucketId', 'gone');
    device.set('nubo:bucket-cache:other', [bucket('theirs')]);
    const seen: string[][] = [];
    store.subscribe(() => seen.push(store.getState().buckets.map((b) => b.bucketId)));
    await store.init('u1');
    expect(store.getState().activeBucketId).toBe('a');
    expect(storage.map.get('nubo:activeBucketId')).toBe('a');
    expect(seen.flat()).not.toContain('theirs');
  });

  it('drops a late answer after teardown', async () => {
    let answer: (b: Bucket[]) => void = () => undefined;
    const { store } = setup({ fetchUserBuckets: vi.fn(() => new Promise<Bucket[]>((r) => (answer = r))) });
    const pending = store.init('u1');
    await Promise.resolve();
    store.teardown();
    answer([bucket('a')]);
    await pending;
    expect(store.getState()).toEqual({ buckets: [], activeBucketId: null, isLoading: true });
  });

  it('deletes only when more than one bucket exists, moving the active bucket on', async () => {
    const { store, api, storage } = setup();
    await store.init('u1');
    await store.deleteBucket('a');
    expect(store.getState().activeBucketId).toBe('b');
    expect(storage.map.get('nubo:activeBucketId')).toBe('b');
    await store.deleteBucket('b');
    expect(api.deleteBucket).toHaveBeenCalledTimes(1);
  });

  it('leaving the active bucket activates the first remaining one, or none', async () => {
    const fetchUserBuckets = vi
      .fn()
      .mockResolvedValueOnce([bucket('a'), bucket('b')])
      .mockResolvedValueOnce([]);
    const { store } = setup({ fetchUserBuckets });
    await store.init('u1');
    await store.leaveBucket('a');
    expect(store.getState().activeBucketId).toBeNull();
  });
});
