import { describe, expect, it, vi } from 'vitest';
import { deepLinkFor } from './desktopHandoff';
import { receiveDeepLink } from './handoffReceiver';

function deps(fail = false) {
  return {
    signInWithDesktopToken: vi.fn(async () => {
      if (fail) throw new Error('expired');
    }),
    showAndFocusWindow: vi.fn(async () => undefined),
  };
}

describe('receiveDeepLink', () => {
  it('signs in with a token holding "+", "/" and "=" intact, then brings the window forward', async () => {
    const d = deps();
    await receiveDeepLink(new URL(deepLinkFor('a+b/c==')), d);
    expect(d.signInWithDesktopToken).toHaveBeenCalledWith('a+b/c==');
    expect(d.showAndFocusWindow).toHaveBeenCalled();
  });

  it('logs a refused token and still brings the window forward', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const d = deps(true);
    await receiveDeepLink(new URL('nubo://auth?token=x'), d);
    expect(error).toHaveBeenCalledWith('Desktop sign-in failed:', expect.any(Error));
    expect(d.showAndFocusWindow).toHaveBeenCalled();
  });

  it.each(['nubo://other?token=x', 'nubo://auth', 'nubo://auth?token='])('ignores %s', async (link) => {
    const d = deps();
    await receiveDeepLink(new URL(link), d);
    expect(d.signInWithDesktopToken).not.toHaveBeenCalled();
    expect(d.showAndFocusWindow).not.toHaveBeenCalled();
  });
});
