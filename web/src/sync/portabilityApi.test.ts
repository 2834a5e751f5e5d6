import { describe, expect, it, vi } from 'vitest';
import type { AuthedFetch } from './authedFetch';
import { makePortabilityApi } from './portabilityApi';

const reply = (status: number, body: string, headers: Record<string, string> = {}) =>
  new Response(body, { status, headers });

describe('the portability requests', () => {
  it('exports with the format asked for and the name the server gives', async () => {
    const fetch = vi.fn<AuthedFetch>(async () =>
      reply(200, '- [ ] A\n', {
        'Content-Type': 'text/markdown; charset=utf-8',
        'Content-Disposition': `attachment; filename="Caf_.md"; filename*=UTF-8''Caf%C3%A9.md`,
      }),
    );
    const file = await makePortabilityApi(fetch).exportBucket('b/1', 'markdown');
    expect(fetch).toHaveBeenCalledWith('/parties/bucket-party/b%2F1/export?format=markdown');
    expect(file).toEqual({
      fileName: 'Café.md',
      contentType: 'text/markdown; charset=utf-8',
      text: '- [ ] A\n',
    });
  });

  it('sends an import as the file itself and answers how many were created', async () => {
    const fetch = vi.fn<AuthedFetch>(async () => reply(200, '{"created":3}'));
    expect(await makePortabilityApi(fetch).importIntoBucket('b1', 'text', 'A\n\tB\n\tC')).toBe(3);
    const [path, options] = fetch.mock.calls[0]!;
    expect(path).toBe('/parties/bucket-party/b1/import?format=text');
    expect(options).toMatchObject({ method: 'POST', body: 'A\n\tB\n\tC' });
    expect(options?.headers?.['Content-Type']).toMatch(/^text\/plain/);
  });

  it.each([
    [
      reply(413, '{"error":"the file is larger than the import limit (10 MiB)"}'),
      'the file is larger than the import limit (10 MiB)',
    ],
    [reply(400, '{"error":"nesting deeper than 1000 levels"}'), 'nesting deeper than 1000 levels'],
    [reply(502, '<html>bad gateway</html>'), 'importAsNewBucket failed: 502'],
  ])('a refusal comes back in the server’s words (%#)', async (response, message) => {
    const api = makePortabilityApi(async () => response);
    await expect(api.importAsNewBucket('New', 'opml', '<opml/>')).rejects.toThrow(message);
  });
});
