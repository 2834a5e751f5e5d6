import { describe, expect, it, vi } from 'vitest';
import type { Invite } from './invitesApi';
import { INVITES_REFRESH_INTERVAL_MS, PendingInvites } from './PendingInvites';

const invite = (id: string, createdAt: number): Invite => ({
  id,
  bucketName: id,
  fromUsername: 'maya',
  createdAt,
});

function setup(server: Invite[]) {
  let now = 1_000_000;
  const api = {
    fetchInvites: vi.fn(async () => [...server]),
    acceptInvite: vi.fn(async (_id: string) => undefined),
    declineInvite: vi.fn(async (_id: string) => undefined),
  };
  const refreshBuckets = vi.fn(async () => undefined);
  const invites = new PendingInvites({ api, refreshBuckets, now: () => now });
  return { invites, api, refreshBuckets, advance: (ms: number) => (now += ms) };
}

describe('PendingInvites', () => {
  it('fetches at most once per interval unless forced', async () => {
    const { invites, api, advance } = setup([invite('a', 1)]);
    await invites.refresh();
    advance(INVITES_REFRESH_INTERVAL_MS - 1);
    await invites.refresh();
    expect(api.fetchInvites).toHaveBeenCalledTimes(1);
    await invites.refresh(true);
    expect(api.fetchInvites).toHaveBeenCalledTimes(2);
    advance(INVITES_REFRESH_INTERVAL_MS);
    await invites.refresh();
    expect(api.fetchInvites).toHaveBeenCalledTimes(3);
    expect(invites.getPending().map((i) => i.id)).toEqual(['a']);
  });

  it('the interval counts from the start of the last fetch, and a failed fetch keeps the list', async () => {
    const { invites, api, advance } = setup([invite('a', 1)]);
    await invites.refresh();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    api.fetchInvites.mockRejectedValueOnce(new Error('offline'));
    advance(INVITES_REFRESH_INTERVAL_MS);
    await invites.refresh();
    expect(invites.getPending().map((i) => i.id)).toEqual(['a']);
    await invites.refresh();
    expect(api.fetchInvites).toHaveBeenCalledTimes(2);
  });

  it('accepting removes the invite at once and refreshes the buckets after the server answered', async () => {
    const { invites, api, refreshBuckets } = setup([invite('a', 1), invite('b', 2)]);
    await invites.refresh();
    let answer!: () => void;
    api.acceptInvite.mockImplementationOnce(
      () => new Promise<undefined>((resolve) => (answer = () => resolve(undefined))),
    );
    const accepting = invites.acceptInvite(invites.getPending()[0]!);
    expect(invites.getPending().map((i) => i.id)).toEqual(['b']);
    expect(refreshBuckets).not.toHaveBeenCalled();
    answer();
    await accepting;
    expect(refreshBuckets).toHaveBeenCalledTimes(1);
  });

  it.each(['acceptInvite', 'declineInvite'] as const)(
    'a refused %s puts the invite back, newest first',
    async (op) => {
      const { invites, api } = setup([invite('old', 1), invite('new', 3), invite('mid', 2)]);
      await invites.refresh();
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      api[op].mockRejectedValueOnce(new Error('Failed: 500'));
      await expect(invites[op](invite('old', 1))).resolves.toBeUndefined();
      expect(invites.getPending().map((i) => i.id)).toEqual(['new', 'mid', 'old']);
    },
  );

  it('drops an answer that arrives after the page stopped listening', async () => {
    const { invites, api } = setup([invite('a', 1)]);
    let answer!: (list: Invite[]) => void;
    api.fetchInvites.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const fetching = invites.refresh();
    invites.stop();
    answer([invite('a', 1)]);
    await fetching;
    expect(invites.getPending()).toEqual([]);
  });
});
