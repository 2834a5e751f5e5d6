import { describe, expect, it, vi } from 'vitest';
import { Session } from './session';

function memoryStorage() {
  const map = new Map<string, string>();
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

function fakeServer() {
  let issued = 0;
  const calls: string[] = [];
  const fetchImpl = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const path = String(url).replace('https://s', '');
    calls.push(path);
    if (path === '/auth/me') return Response.json({ uid: 'u1', login: 'maya', name: 'Maya' });
    if (path === '/auth/exchange' || path === '/auth/refresh') {
      const body = JSON.parse(String(init?.body)) as { refreshToken?: string };
      if (body.refreshToken === 'revoked') return Response.json({ error: 'revoked' }, { status: 401 });
      issued++;
      return Response.json({
        idToken: `id${issued}`,
        refreshToken: `r${issued}`,
        uid: 'u1',
        expiresIn: 3600,
      });
    }
    if (path === '/auth/signout') return new Response(null, { status: 204 });
    return new Response(null, { status: 404 });
  });
  return { fetchImpl: fetchImpl as unknown as typeof fetch, calls };
}

describe('Session', () => {
  it('signs in with a code, survives a reload and shares one renewal between callers', async () => {
    const storage = memoryStorage();
    const server = fakeServer();
    const session = new Session('https://s', server.fetchImpl, storage);
    const user = await session.exchangeCode('c');
    expect(user).toEqual({ uid: 'u1', email: null, displayName: 'Maya', login: 'maya' });

    const reloaded = new Session('https://s', server.fetchImpl, storage);
    expect(reloaded.currentUid()).toBe('u1');
    expect(await reloaded.getIdToken()).toBe('id1');

    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 3600_000);
    const [a, b] = await Promise.all([reloaded.getIdToken(), reloaded.getIdToken()]);
    vi.restoreAllMocks();
    expect([a, b]).toEqual(['id2', 'id2']);
    expect(server.calls.filter((p) => p === '/auth/refresh')).toHaveLength(1);
  });

  it('signs out when the server refuses the refresh token, and fails without a session', async () => {
    const storage = memoryStorage();
    storage.setItem(
      'nubo:session',
      JSON.stringify({ uid: 'u1', idToken: 'x', refreshToken: 'revoked', expiresAt: 0, user: { uid: 'u1' } }),
    );
    const session = new Session('https://s', fakeServer().fetchImpl, storage);
    await expect(session.getIdToken()).rejects.toThrow('/auth/refresh failed: 401');
    expect(session.currentUid()).toBeNull();
    await expect(session.getIdToken()).rejects.toThrow('Not authenticated');
  });
});
