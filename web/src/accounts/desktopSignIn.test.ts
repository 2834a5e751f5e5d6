import { describe, expect, it, vi } from 'vitest';
import { BrowserUnavailableError, desktopSignIn } from './desktopSignIn';

const ADDRESS = 'https://nubo.example.org/desktop-auth';

function deps(localLogin: string | undefined, local: () => Promise<unknown>, open: () => Promise<void>) {
  return {
    localLogin,
    signInLocally: vi.fn(local),
    openExternal: vi.fn(open),
    handOffAddress: ADDRESS,
  };
}

describe('desktopSignIn', () => {
  it('signs in by name inside the window when the server offers local sign-in', async () => {
    const d = deps(
      'alice',
      async () => undefined,
      async () => undefined,
    );
    await desktopSignIn(d);
    expect(d.signInLocally).toHaveBeenCalledWith('alice');
    expect(d.openExternal).not.toHaveBeenCalled();
  });

  it('hands off to the browser when the server is elsewhere or signs in with GitHub', async () => {
    for (const d of [
      deps(
        undefined,
        async () => undefined,
        async () => undefined,
      ),
      deps(
        'alice',
        () => Promise.reject(new Error('/auth/local failed: 404')),
        async () => undefined,
      ),
    ]) {
      await desktopSignIn(d);
      expect(d.openExternal).toHaveBeenCalledWith(ADDRESS);
    }
  });

  it('lets other local failures reach the caller', async () => {
    const d = deps(
      'alice',
      () => Promise.reject(new Error('/auth/local failed: 500')),
      async () => undefined,
    );
    await expect(desktopSignIn(d)).rejects.toThrow('/auth/local failed: 500');
    expect(d.openExternal).not.toHaveBeenCalled();
  });

  it('names the address to open by hand when the browser cannot be opened', async () => {
    const d = deps(
      undefined,
      async () => undefined,
      () => Promise.reject(new Error('Operation not supported')),
    );
    const error = await desktopSignIn(d).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BrowserUnavailableError);
    expect((error as BrowserUnavailableError).address).toBe(ADDRESS);
  });
});
