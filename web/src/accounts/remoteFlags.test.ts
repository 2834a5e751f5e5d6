import { expect, it, vi } from 'vitest';
import { fetchRemoteFlags, flagValue } from './remoteFlags';

it('fetches once per page, keeps defaults on failure and for flags the server leaves out', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const fetchImpl = vi.fn(async () => {
    throw new Error('offline');
  });
  const [a, b] = await Promise.all([
    fetchRemoteFlags(fetchImpl as unknown as typeof fetch),
    fetchRemoteFlags(fetchImpl as unknown as typeof fetch),
  ]);
  expect(fetchImpl).toHaveBeenCalledTimes(1);
  expect(a).toBe(b);
  expect(flagValue(a, 'dueDateEnabled', true)).toBe(true);
  expect(flagValue({ mentionEnabled: false }, 'mentionEnabled', true)).toBe(false);
  expect(flagValue({ mentionEnabled: 'no' }, 'mentionEnabled', true)).toBe(true);
  expect(console.warn).toHaveBeenCalledWith('Remote Config fetch failed:', expect.any(Error));
});
