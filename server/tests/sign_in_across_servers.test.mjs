// Several servers on one PostgreSQL database, as behind a load balancer without sticky sessions: a
// sign-in may start on one and end on another, a token from any is good at all, a server may restart in
// the middle, and limits count the same everywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { POSTGRES, DIRECTORY, postgresAdmin, postgresUrl, request, signIn, createBucket, startServer } from './harness.mjs';
import { startFakeGitHub } from './fake_github.mjs';

const skip = POSTGRES ? false : 'runs with the test PostgreSQL (ctest server_integration_postgres)';

/** The options that put a server on one database made for this test alone. */
function sharedDatabase(t) {
  const name = `nubo_it_${crypto.randomUUID().replaceAll('-', '')}`;
  postgresAdmin(`CREATE DATABASE ${name}`);
  t.after(() => postgresAdmin(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`));
  return ['--database', postgresUrl(name), '--database-password-file', POSTGRES.passwordFile];
}

async function visit(url) {
  const response = await fetch(url, { redirect: 'manual' });
  return { status: response.status, location: response.headers.get('location'), text: await response.text() };
}

/** The same server stopped and started again on its own data folder and the shared database. */
async function restart(server, options) {
  await server.stop({ remove: false });
  return startServer({ ...options, dataDir: server.dataDir });
}

test('a GitHub sign-in started on one server finishes on another, with both restarting on the way', { skip }, async (t) => {
  const fake = await startFakeGitHub();
  // One public address for both, as a load balancer gives them; the test plays the balancer and picks
  // the server that each step of the browser reaches.
  const options = { args: [...sharedDatabase(t), '--public-url', 'http://nubo.test'], env: fake.env };
  // Started at once on a new database: they must still agree on one signing key.
  let [first, second] = await Promise.all([startServer(options), startServer(options)]);
  t.after(async () => {
    await Promise.all([first.stop(), second.stop()]);
    await fake.stop();
  });
  fake.users.set(31, { login: 'roamer', name: 'Roamer', email: null, avatar_url: null });
  fake.approveAs = 31;

  const started = await visit(`${first.url}/auth/signin?return=%2Fapp%3Fx%3D1`);
  assert.equal(started.status, 302);
  const atGitHub = await visit(started.location);
  const callback = new URL(atGitHub.location);
  assert.equal(callback.origin, 'http://nubo.test');

  // The user is at GitHub while the server that started the sign-in restarts; the callback reaches the
  // other one, which sends the browser back with a one-time code.
  first = await restart(first, options);
  const done = await visit(second.url + callback.pathname + callback.search);
  assert.equal(done.status, 302, done.text);
  const [, returnPath, code] = /^(\/[^#]*)#nubo-signin=([A-Za-z0-9_-]+)$/.exec(done.location) ?? [];
  assert.equal(returnPath, '/app?x=1');

  // The page exchanges the code after the server that issued it has restarted, at the other one.
  second = await restart(second, options);
  const exchanged = await request(first.url, 'POST', '/auth/exchange', { body: { code } });
  assert.equal(exchanged.status, 200, JSON.stringify(exchanged.body));
  const { idToken, refreshToken, uid } = exchanged.body;

  // Its ID token opens both servers; its refresh token rotates at either.
  for (const server of [first, second]) {
    const me = await request(server.url, 'GET', '/auth/me', { token: idToken });
    assert.equal(me.status, 200);
    assert.equal(me.body.login, 'roamer');
    assert.equal(me.body.uid, uid);
  }
  const refreshed = await request(second.url, 'POST', '/auth/refresh', { body: { refreshToken } });
  assert.equal(refreshed.status, 200);
  assert.equal((await request(first.url, 'GET', DIRECTORY, { token: refreshed.body.idToken })).status, 200);

  // State and code were good once, wherever they come back.
  assert.equal((await visit(first.url + callback.pathname + callback.search)).status, 400);
  assert.equal((await request(second.url, 'POST', '/auth/exchange', { body: { code } })).status, 401);
  assert.ok(!(first.stderr() + second.stderr()).includes('PRIVATE KEY'), 'the signing key is never printed');
});

test('the invite limit counts sends on every server, and a restart forgets none', { skip }, async (t) => {
  const options = { args: sharedDatabase(t) };
  let [first, second] = await Promise.all([startServer(options), startServer(options)]);
  t.after(() => Promise.all([first.stop(), second.stop()]));

  const owner = await signIn(first.url, 'busy-owner');
  const bucketId = await createBucket(owner);
  const reasons = [];
  for (let i = 0; i < 21; i++) {
    // Targets sign in on either server; the owner's token, issued by the first, is used at both.
    const target = await signIn((i % 2 ? second : first).url, `wanted-${i}`);
    const sent = await request((i % 2 ? first : second).url, 'POST', DIRECTORY, {
      token: owner.idToken,
      body: { action: 'send-invite', bucketId, targetUid: target.uid },
    });
    reasons.push(sent.body.ok ? 'ok' : sent.body.reason);
  }
  assert.deepEqual(reasons, [...Array(20).fill('ok'), 'rate_limited']);

  first = await restart(first, options);
  const late = await signIn(first.url, 'wanted-late');
  const again = await request(first.url, 'POST', DIRECTORY, {
    token: owner.idToken,
    body: { action: 'send-invite', bucketId, targetUid: late.uid },
  });
  assert.equal(again.body.reason, 'rate_limited');
});
