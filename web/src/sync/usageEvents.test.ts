import { describe, expect, it, vi } from 'vitest';
import { makeUsageEvents } from './usageEvents';

describe('usage events', () => {
  it.each([
    ['the server keeps them', { usageEvents: true }, true, 1],
    ['the server does not say so', {}, true, 0],
    ['the server says no', { usageEvents: false }, true, 0],
    ['nobody is signed in', { usageEvents: true }, false, 0],
  ])('are sent only when %s', async (_, flags, signedIn, sent) => {
    const fetch = vi.fn(
      async (_path: string, _options?: { body?: string }) => new Response(null, { status: 204 }),
    );
    const events = makeUsageEvents(
      fetch,
      () => signedIn,
      async () => flags,
    );
    await events.track('bucket_created', { rotated: true, bucket_name: 'private plans', method: 'github' });
    expect(fetch).toHaveBeenCalledTimes(sent);
    if (sent) {
      expect(JSON.parse(fetch.mock.calls[0]![1]!.body!)).toEqual({
        event: 'bucket_created',
        properties: { rotated: true, method: 'github' },
      });
    }
  });

  it('never raises', async () => {
    const events = makeUsageEvents(
      async () => {
        throw new Error('offline');
      },
      () => true,
      async () => ({ usageEvents: true }),
    );
    await expect(events.track('signed_out')).resolves.toBeUndefined();
  });
});
