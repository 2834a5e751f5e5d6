import { describe, expect, it, vi } from 'vitest';
import { signOutFlow } from './signOutFlow';

function steps(signOut: () => Promise<void>) {
  const calls: string[] = [];
  return {
    calls,
    steps: {
      report: () => calls.push('report'),
      teardownStores: () => calls.push('teardown'),
      signOut: () => {
        calls.push('signOut');
        return signOut();
      },
      reopenStores: () => calls.push('reopen'),
    },
  };
}

describe('signOutFlow', () => {
  it('closes the stores before signing out and leaves them closed', async () => {
    const { calls, steps: s } = steps(() => Promise.resolve());
    await signOutFlow(s);
    expect(calls).toEqual(['report', 'teardown', 'signOut']);
  });

  it('reopens the stores and raises when the sign-out fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { calls, steps: s } = steps(() => Promise.reject(new Error('offline')));
    await expect(signOutFlow(s)).rejects.toThrow('offline');
    expect(calls).toEqual(['report', 'teardown', 'signOut', 'reopen']);
  });
});
