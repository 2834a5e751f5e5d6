import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, runToExit, request, signIn, DIRECTORY } from './harness.mjs';

/** Sends one raw request line, so that paths reach the server exactly as written. */
function rawGet(url, path) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => socket.end(`GET ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    let text = '';
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
}

test('start-up contract', async (t) => {
  await t.test('healthz answers once ready', async () => {
    const server = await startServer();
    try {
      const { status, body } = await request(server.url, 'GET', '/healthz');
      assert.equal(status, 200);
      assert.deepEqual(body, { ok: true });
    } finally {
      await server.stop();
    }
  });

  await t.test('refuses to start with a clear message', async () => {
    const server = await startServer();
    try {
      const port = new URL(server.url).port;
      const cases = [
        { args: ['--data', server.dataDir, '--port', port], says: /cannot listen/ },
        { args: ['--port', 'eighty'], says: /port must be a number/ },
        { args: ['--data', '/proc/nubo'], says: /data folder/ },
        { args: ['--data', server.dataDir, '--host', '0.0.0.0', '--port', '0'], says: /loopback/ },
        { args: ['--bogus'], says: /unknown option/ },
      ];
      for (const { args, says } of cases) {
        const { code, stderr } = await runToExit(args);
        assert.notEqual(code, 0, args.join(' '));
        assert.match(stderr, says, args.join(' '));
      }
      const bad = await runToExit(['--data', server.dataDir], { NUBO_PORT: '99999' });
      assert.notEqual(bad.code, 0);
      assert.match(bad.stderr, /NUBO_PORT/);
    } finally {
      await server.stop();
    }
  });

  await t.test('--help lists every setting with its variable', async () => {
    const { code, stdout } = await runToExit(['--help']);
    assert.equal(code, 0);
    for (const name of ['--data', '--port', '--host', '--web', 'NUBO_DATA', 'NUBO_PORT', 'NUBO_HOST', 'NUBO_WEB']) {
      assert.ok(stdout.includes(name), name);
    }
    // Help and version answer even when the environment holds a bad setting.
    const withBadEnv = await runToExit(['--help'], { NUBO_PORT: 'x' });
    assert.equal(withBadEnv.code, 0);
    assert.match(withBadEnv.stdout, /^Usage: nubo-server/);
    const version = await runToExit(['--version'], { NUBO_PORT: 'x' });
    assert.equal(version.code, 0);
    assert.match(version.stdout, /^nubo-server \d+\.\d+\.\d+\n$/);
  });
});

test('--web serves the built interface, unknown paths as its home page, and nothing outside it', async () => {
  const parent = mkdtempSync(join(tmpdir(), 'nubo-web-'));
  const web = join(parent, 'dist');
  mkdirSync(join(web, 'assets'), { recursive: true });
  writeFileSync(join(web, 'app.html'), '<p>app</p>');
  writeFileSync(join(web, 'index.html'), '<p>home</p>');
  writeFileSync(join(web, 'assets', 'main.js'), 'export {}');
  writeFileSync(join(parent, 'secret.txt'), 'secret');
  const server = await startServer({ args: ['--web', web] });
  try {
    const app = await fetch(`${server.url}/app`);
    assert.equal(app.status, 200);
    assert.match(app.headers.get('content-type'), /text\/html/);
    assert.equal(await app.text(), '<p>app</p>');
    // Pages run under a policy that lets the engine's WebAssembly compile and nothing else be evaluated.
    const policy = app.headers.get('content-security-policy');
    assert.match(policy, /script-src 'self' 'wasm-unsafe-eval';/);
    assert.match(policy, /default-src 'self'/);
    assert.equal((await fetch(`${server.url}/assets/main.js`)).headers.get('content-security-policy'), null);
    assert.equal(await (await fetch(`${server.url}/`)).text(), '<p>home</p>');
    assert.match((await fetch(`${server.url}/assets/main.js`)).headers.get('content-type'), /javascript/);
    // Fingerprinted assets are kept for good; pages are checked again so a new build shows at once.
    assert.equal((await fetch(`${server.url}/assets/main.js`)).headers.get('cache-control'), 'public, max-age=31536000, immutable');
    assert.equal(app.headers.get('cache-control'), 'no-cache');
    assert.equal(await (await fetch(`${server.url}/%61pp`)).text(), '<p>app</p>');
    // Unknown paths, malformed escapes and paths that climb out all end at the home page.
    for (const path of ['/missing', '/bad%zz', '/../secret.txt', '/assets/../../secret.txt', '/%2e%2e/secret.txt', '//etc/passwd']) {
      const answer = await rawGet(server.url, path);
      assert.match(answer, /^HTTP\/1.1 200/, path);
      assert.ok(answer.endsWith('<p>home</p>'), path);
    }
  } finally {
    await server.stop();
    rmSync(parent, { recursive: true, force: true });
  }
});

test('local sign-in and refresh', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { url } = server;

  await t.test('a login in any letter case is the same user, and its token opens the API', async () => {
    const first = await signIn(url, 'Octo-Cat');
    const second = await signIn(url, 'octo-cat');
    assert.equal(first.uid, second.uid);
    assert.equal(first.expiresIn, 3600);
    assert.ok(first.refreshToken.length >= 32);
    assert.notEqual(first.refreshToken, second.refreshToken);
    const { status } = await first.api('GET', DIRECTORY);
    assert.equal(status, 200);
  });

  await t.test('malformed logins are refused with 400', async () => {
    for (const username of ['', '-a', 'a-', 'a--b', 'a b', 'x'.repeat(40), 'é', 42]) {
      const { status, body } = await request(url, 'POST', '/auth/local', { body: { username } });
      assert.equal(status, 400, JSON.stringify(username));
      assert.equal(typeof body.error, 'string');
    }
    const notJson = await request(url, 'POST', '/auth/local', { raw: '{' });
    assert.equal(notJson.status, 400);
    assert.equal((await request(url, 'POST', '/auth/local', { body: { username: 'x'.repeat(39) } })).status, 200);
  });

  await t.test('refresh rotates; presenting a rotated token revokes the session', async () => {
    const user = await signIn(url, 'rotator');
    const first = await request(url, 'POST', '/auth/refresh', { body: { refreshToken: user.refreshToken } });
    assert.equal(first.status, 200);
    assert.equal(first.body.uid, user.uid);
    assert.notEqual(first.body.refreshToken, user.refreshToken);
    const apiCall = await request(url, 'GET', DIRECTORY, { token: first.body.idToken });
    assert.equal(apiCall.status, 200);

    const reuse = await request(url, 'POST', '/auth/refresh', { body: { refreshToken: user.refreshToken } });
    assert.equal(reuse.status, 401);
    assert.equal(typeof reuse.body.error, 'string');
    // The thief's reuse also ends the legitimate holder's newer token.
    const after = await request(url, 'POST', '/auth/refresh', { body: { refreshToken: first.body.refreshToken } });
    assert.equal(after.status, 401);
    // Another session of the same user is untouched.
    const other = await signIn(url, 'rotator');
    const otherRefresh = await request(url, 'POST', '/auth/refresh', { body: { refreshToken: other.refreshToken } });
    assert.equal(otherRefresh.status, 200);
  });

  await t.test('refresh refuses unknown tokens and bad bodies', async () => {
    assert.equal((await request(url, 'POST', '/auth/refresh', { body: { refreshToken: 'nope' } })).status, 401);
    assert.equal((await request(url, 'POST', '/auth/refresh', { body: {} })).status, 400);
  });

  await t.test('the API refuses missing, forged and tampered ID tokens', async () => {
    const user = await signIn(url, 'forger');
    const [header, payload, signature] = user.idToken.split('.');
    const claims = JSON.parse(Buffer.from(payload, 'base64url'));
    const tampered = Buffer.from(JSON.stringify({ ...claims, uid: 'someone-else' })).toString('base64url');
    const none = Buffer.from('{"alg":"none","typ":"JWT"}').toString('base64url');
    for (const token of [
      undefined,
      'garbage',
      `${header}.${tampered}.${signature}`,
      `${none}.${payload}.`,
      `${header}.${payload}.${signature.slice(0, -4)}AAAA`,
    ]) {
      const { status } = await request(url, 'GET', DIRECTORY, { token });
      assert.equal(status, 401, String(token).slice(0, 40));
    }
  });

  await t.test('tokens signed by another server are refused', async () => {
    const other = await startServer();
    try {
      const stranger = await signIn(other.url, 'stranger');
      assert.equal((await request(url, 'GET', DIRECTORY, { token: stranger.idToken })).status, 401);
    } finally {
      await other.stop();
    }
  });
});

test('local sign-in is off once a GitHub app is configured', async () => {
  const server = await startServer({ env: { NUBO_GITHUB_CLIENT_ID: 'Iv1.test', NUBO_GITHUB_CLIENT_SECRET: 'test-secret' } });
  try {
    const { status } = await request(server.url, 'POST', '/auth/local', { body: { username: 'alice' } });
    assert.equal(status, 404);
  } finally {
    await server.stop();
  }
});

test('a restarted server keeps its signing key and users', async () => {
  const server = await startServer();
  const user = await signIn(server.url, 'keeper');
  await server.stop({ remove: false });
  const again = await startServer({ dataDir: server.dataDir });
  try {
    assert.equal((await request(again.url, 'GET', DIRECTORY, { token: user.idToken })).status, 200);
    assert.equal((await signIn(again.url, 'KEEPER')).uid, user.uid);
  } finally {
    await again.stop();
  }
});
