import { describe, expect, it, vi } from 'vitest';
import { makeAuthedFetch, type TokenSupply } from './authedFetch';

const signedIn: TokenSupply = { currentUid: () => 'u1', getIdToken: async () => 'tok' };

describe('authedFetch', () => {
  it('fails before any traffic when nobody is signed in', async () => {
    const fetchImpl = vi.fn();
    const authed = makeAuthedFetch(
      'https://s',
      { currentUid: () => null, getIdToken: async () => 'x' },
      fetchImpl,
    );
    await expect(authed('/x')).rejects.toThrow('Not authenticated');
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('sends the path as given with default headers the caller may override', async () => {
    const fetchImpl = vi.fn(async () => new Response('{}', { status: 404 }));
    const authed = makeAuthedFetch('https://s', signedIn, fetchImpl as unknown as typeof fetch);
    const response = await authed('/parties/user-directory/global?invites', {
      headers: { 'Content-Type': 'text/plain' },
    });
    expect(response.status).toBe(404);
    expect(fetchImpl).toHaveBeenCalledWith('https://s/parties/user-directory/global?invites', {
      method: 'GET',
      body: undefined,
      headers: { 'Content-Type': 'text/plain', Authorization: 'Bearer tok' },
    });
  });
});
