import { describe, expect, it, vi } from 'vitest';
import { inviteReasonText, makeInvitesApi, normaliseLogin } from './invitesApi';
import { makeMemberNames } from './memberNames';
import type { AuthedFetch } from './authedFetch';

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

/** A fake server: answers by "METHOD path" and records every request. */
function fakeServer(routes: Record<string, () => Response>) {
  const calls: { path: string; method: string; body?: unknown }[] = [];
  const fetch: AuthedFetch = vi.fn(async (path, options = {}) => {
    const method = options.method ?? 'GET';
    calls.push({ path, method, body: options.body ? JSON.parse(options.body) : undefined });
    const route = routes[`${method} ${path}`];
    if (!route) throw new Error(`unexpected ${method} ${path}`);
    return route();
  });
  return { fetch, calls };
}

describe('sendInvite', () => {
  const DIRECTORY = '/parties/user-directory/global';

  it.each(['ana', '@ana', ' @ana ', 'Ana'])(
    'looks %j up as the login without the @ and sends it',
    async (typed) => {
      const { fetch, calls } = fakeServer({
        'GET /github_usernames/ana': () => json(200, { uid: 'u-ana', username: 'Ana' }),
        'GET /users/u-me/login': () => json(200, { username: 'maya' }),
        [`POST ${DIRECTORY}`]: () => json(200, { ok: true }),
      });
      const api = makeInvitesApi(fetch, makeMemberNames(fetch), () => 'u-me');
      expect(await api.sendInvite('b1', 'team', typed)).toEqual({ ok: true });
      expect(calls.at(-1)!.body).toEqual({
        action: 'send-invite',
        targetUid: 'u-ana',
        targetUsername: 'Ana',
        bucketId: 'b1',
        bucketName: 'team',
        fromUsername: 'maya',
      });
    },
  );

  it('refuses an unknown login without sending anything', async () => {
    const { fetch, calls } = fakeServer({
      'GET /github_usernames/ghost': () => json(404, { error: 'not found' }),
    });
    const api = makeInvitesApi(fetch, makeMemberNames(fetch), () => 'u-me');
    expect(await api.sendInvite('b1', 'team', 'ghost')).toEqual({ ok: false, reason: 'not_found' });
    expect(calls.map((c) => c.method)).toEqual(['GET']);
  });

  it('reads a refusal whatever its status, names an unknown sender "unknown", and raises lookup failures', async () => {
    const { fetch } = fakeServer({
      'GET /github_usernames/ana': () => json(200, { uid: 'u-ana', username: 'ana' }),
      'GET /users/u-me/login': () => json(404, {}),
      [`POST ${DIRECTORY}`]: () => json(409, { ok: false, reason: 'already_member' }),
      'GET /github_usernames/down': () => json(500, {}),
    });
    const api = makeInvitesApi(fetch, makeMemberNames(fetch), () => 'u-me');
    expect(await api.sendInvite('b1', 'team', 'ana')).toEqual({ ok: false, reason: 'already_member' });
    expect(
      (vi.mocked(fetch).mock.calls.at(-1)![1]!.body as string).includes('"fromUsername":"unknown"'),
    ).toBe(true);
    await expect(api.sendInvite('b1', 'team', 'down')).rejects.toThrow();
  });
});

describe('invite texts', () => {
  it.each([
    ['not_found', 'user not found — they need to sign up first'],
    ['already_member', 'already a member'],
    ['self_invite', 'you cannot invite yourself'],
    ['already_invited', 'invite already pending for this user'],
    ['rate_limited', 'too many invites — try again in a few minutes'],
    ['toString', 'unknown error'],
    ['', 'unknown error'],
  ])('%s reads %s', (reason, text) => expect(inviteReasonText(reason)).toBe(text));

  it('strips only leading @ marks and spaces', () => {
    expect(normaliseLogin('  @@octo-cat ')).toBe('octo-cat');
    expect(normaliseLogin('a@b')).toBe('a@b');
  });
});

describe('member names', () => {
  it('"Octo" and "octo" share one cache entry, and an unknown login is asked for once', async () => {
    const { fetch, calls } = fakeServer({
      'GET /github_usernames/octo': () => json(200, { uid: 'u1', username: 'Octo' }),
      'GET /users/u1/public': () =>
        json(200, { login: 'Octo', name: 'Octo Cat', avatarUrl: 'https://a/1.png' }),
      'GET /github_usernames/ghost': () => json(404, {}),
    });
    const names = makeMemberNames(fetch);
    const expected = { githubUsername: 'Octo', displayName: 'Octo Cat', avatarUrl: 'https://a/1.png' };
    expect(await names.resolveProfile('Octo')).toEqual(expected);
    expect(await names.resolveProfile('octo')).toEqual(expected);
    expect(await names.resolveProfile('ghost')).toEqual({
      githubUsername: 'ghost',
      displayName: 'ghost',
      avatarUrl: null,
    });
    await names.resolveProfile('Ghost');
    expect(calls.map((c) => c.path)).toEqual([
      '/github_usernames/octo',
      '/users/u1/public',
      '/github_usernames/ghost',
    ]);
  });

  it('resolveUidToUsername answers null on every failure instead of raising', async () => {
    const failing: AuthedFetch = async (path) => {
      if (path.includes('offline')) throw new Error('Not authenticated');
      if (path.includes('garbled')) return new Response('<html>', { status: 200 });
      return json(404, {});
    };
    const names = makeMemberNames(failing);
    for (const uid of ['offline', 'garbled', 'missing']) {
      await expect(names.resolveUidToUsername(uid)).resolves.toBeNull();
    }
  });
});
