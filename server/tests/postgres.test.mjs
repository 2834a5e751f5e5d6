// The server on PostgreSQL: what start-up says when the database cannot be had (never the password),
// and several servers starting at once on one new database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  POSTGRES,
  DIRECTORY,
  postgresAdmin,
  postgresUrl,
  runToExit,
  startServer,
  signIn,
  createBucket,
  RoomClient,
  makeTask,
  request,
} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const skip = POSTGRES ? false : 'runs with the test PostgreSQL (ctest server_integration_postgres)';

test('start-up names what is wrong with the database and never shows the password', { skip }, async (t) => {
  const data = mkdtempSync(join(tmpdir(), 'nubo-pg-start-'));
  t.after(() => rmSync(data, { recursive: true, force: true }));
  const wrongFile = join(data, 'wrong-password');
  writeFileSync(wrongFile, 'not-the-password-4711\n');
  const withPassword = (url, password) => url.replace('nubo@', `nubo:${encodeURIComponent(password)}@`);
  const port = new URL(POSTGRES.url.replace(/^postgresql:/, 'http:')).port;
  const cases = [
    {
      what: 'a wrong password in the address',
      args: ['--database', withPassword(POSTGRES.url, 'not-the-password-4711')],
      says: /authentication failed/,
      secret: 'not-the-password-4711',
    },
    {
      what: 'a wrong password in the environment address',
      env: { NUBO_DATABASE_URL: withPassword(POSTGRES.url, 'not-the-password-4711') },
      says: /authentication failed/,
      secret: 'not-the-password-4711',
    },
    {
      what: 'a wrong password from a file',
      args: ['--database', POSTGRES.url, '--database-password-file', wrongFile],
      says: /authentication failed/,
      secret: 'not-the-password-4711',
    },
    {
      what: 'a database that does not exist',
      args: ['--database', withPassword(postgresUrl('no_such_database'), POSTGRES.password)],
      says: /database missing/,
      secret: POSTGRES.password,
    },
    {
      what: 'a port nothing listens on',
      args: ['--database', `postgresql://nubo:${encodeURIComponent(POSTGRES.password)}@127.0.0.1:1/nubo`],
      says: /host unreachable/,
      secret: POSTGRES.password,
    },
    {
      what: 'an address libpq cannot read, quoted whole in its complaint',
      args: ['--database', 'postgresql://nubo:xyz@[::1/nubo'],
      says: /invalid address/,
      secret: 'nubo:xyz',
    },
    {
      what: 'an address that is not PostgreSQL',
      args: ['--database', `mysql://nubo:${encodeURIComponent(POSTGRES.password)}@127.0.0.1:${port}/nubo`],
      says: /postgresql:\/\//,
      secret: POSTGRES.password,
    },
  ];
  for (const { what, args = [], env = {}, says, secret } of cases) {
    await t.test(what, async () => {
      const started = Date.now();
      const { code, stdout, stderr } = await runToExit(['--data', data, '--port', '0', ...args], env);
      assert.notEqual(code, 0);
      assert.ok(Date.now() - started < 20000, 'gives up within 20 s');
      assert.match(stderr, says);
      assert.ok(!(stdout + stderr).includes(secret), `no password in: ${stderr}`);
      assert.ok(!(stdout + stderr).includes(encodeURIComponent(secret)));
    });
  }
});

test('the password shows neither in the help nor in what a running server prints', { skip }, async (t) => {
  const url = POSTGRES.url.replace('nubo@', `nubo:${encodeURIComponent(POSTGRES.password)}@`);
  const help = await runToExit(['--help'], { NUBO_DATABASE_URL: url });
  assert.equal(help.code, 0);
  assert.match(help.stdout, /--database URL/);
  assert.ok(!help.stdout.includes(POSTGRES.password));

  const name = `nubo_it_${crypto.randomUUID().replaceAll('-', '')}`;
  postgresAdmin(`CREATE DATABASE ${name}`);
  t.after(() => postgresAdmin(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`));
  const server = await startServer({ env: { NUBO_DATABASE_URL: url.replace(/\/[^/]*$/, `/${name}`) } });
  const user = await signIn(server.url, 'quiet');
  await createBucket(user);
  await server.stop();
  assert.ok(!server.stderr().includes(POSTGRES.password));
});

test('servers starting at once on a new database share it', { skip }, async (t) => {
  const name = `nubo_it_${crypto.randomUUID().replaceAll('-', '')}`;
  postgresAdmin(`CREATE DATABASE ${name}`);
  t.after(() => postgresAdmin(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`));
  const args = ['--database', postgresUrl(name), '--database-password-file', POSTGRES.passwordFile];
  // Each runs the schema steps unless another holds the lock or has run them.
  const servers = await Promise.all([1, 2, 3].map(() => startServer({ args })));
  t.after(() => Promise.all(servers.map((server) => server.stop())));

  const owner = await signIn(servers[0].url, 'shared-owner');
  const bucketId = await createBucket(owner, 'one service');
  for (const server of servers.slice(1)) {
    // Local sign-in finds the same account wherever it lands, with the bucket made on another server.
    const again = await signIn(server.url, 'shared-owner');
    assert.equal(again.uid, owner.uid);
    const listed = await again.api('GET', DIRECTORY);
    assert.deepEqual(
      listed.body.buckets.map((b) => [b.bucketId, b.name]),
      [[bucketId, 'one service']],
    );
  }
});

test('a server carries on once its database has restarted', { skip }, async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'restart-owner');
  const bucketId = await createBucket(owner, 'before');
  // Several requests at once, so that the pool holds more than one connection to lose.
  await Promise.all([1, 2, 3, 4].map(() => owner.api('GET', DIRECTORY)));

  const restarted = spawnSync(join(here, '../../tools/test-postgres.sh'), ['restart', process.env.NUBO_TEST_POSTGRES], {
    encoding: 'utf8',
  });
  assert.equal(restarted.status, 0, restarted.stderr);

  // Connections the restart closed are replaced before use: not one request fails for them.
  const statuses = await Promise.all([1, 2, 3, 4, 5, 6].map(() => owner.api('GET', DIRECTORY)));
  assert.deepEqual(statuses.map((r) => r.status), [200, 200, 200, 200, 200, 200]);
  const renamed = await owner.api('PATCH', DIRECTORY, { body: { bucketId, name: 'after' } });
  assert.equal(renamed.status, 200, JSON.stringify(renamed.body));
  const room = new RoomClient(server.url, bucketId, owner.idToken);
  t.after(() => room.close());
  await room.nth('snapshot');
  room.send({ type: 'patch', changes: [{ op: 'create', task: makeTask({ title: 'stored after the restart' }) }] });
  const patch = await room.nth('patch');
  assert.equal(patch.seq, 1, 'the room writer commits on a fresh connection');
});

test('while the database is away the server answers 503, and it recovers once the database is back', { skip }, async (t) => {
  const script = join(here, '../../tools/test-postgres.sh');
  const postgres = (command) => {
    const done = spawnSync(script, [command, process.env.NUBO_TEST_POSTGRES], { encoding: 'utf8' });
    assert.equal(done.status, 0, done.stderr);
  };
  let away = false;
  // However the test ends, the tests after it find the database running.
  t.after(() => away && postgres('up'));
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'away-owner');
  const bucketId = await createBucket(owner, 'kept');
  const open = new RoomClient(server.url, bucketId, owner.idToken);
  t.after(() => open.close());
  await open.nth('snapshot');

  postgres('down');
  away = true;
  const health = await request(server.url, 'GET', '/healthz');
  assert.equal(health.status, 503);
  assert.deepEqual([health.body.ok, health.body.error], [false, 'database unavailable']);
  for (const [what, answer] of [
    ['a listing', () => owner.api('GET', DIRECTORY)],
    ['a rename', () => owner.api('PATCH', DIRECTORY, { body: { bucketId, name: 'lost' } })],
    ['a sign-in', () => request(server.url, 'POST', '/auth/local', { body: { username: 'newcomer' } })],
  ]) {
    const { status, body } = await answer();
    assert.equal(status, 503, `${what}: ${JSON.stringify(body)}`);
    assert.equal(typeof body.error, 'string', what);
  }
  // A new room connection cannot be served, and a change in an open room cannot be stored: both are
  // closed with "try again later", which the page reconnects on, not with a code that means "go away"
  // (4003) or a server fault (1011).
  const refused = new RoomClient(server.url, bucketId, owner.idToken);
  assert.equal((await refused.waitClose(15000)).code, 1013);
  open.send({ type: 'patch', changes: [{ op: 'create', task: makeTask({ title: 'not stored' }) }] });
  const closed = await open.waitClose(15000);
  assert.deepEqual([closed.code, closed.reason], [1013, 'database unavailable']);
  assert.equal(open.messages.filter((m) => m.type === 'patch').length, 0, 'nothing unstored was confirmed');

  postgres('up');
  away = false;
  // Healthy again once the database answers and the server listens for the other servers again (it
  // retries with a backoff); until then it says which of the two it waits for.
  const waited = [];
  for (const until = Date.now() + 15000; ; ) {
    const { status, body } = await request(server.url, 'GET', '/healthz');
    if (status === 200) break;
    waited.push(body.error);
    assert.ok(Date.now() < until, `still not healthy: ${waited.join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  for (const why of waited) assert.ok(['database unavailable', 'not hearing the other servers'].includes(why), why);
  const newcomer = await signIn(server.url, 'newcomer');
  assert.ok(newcomer.uid);
  const listed = await owner.api('GET', DIRECTORY);
  assert.deepEqual(
    listed.body.buckets.map((b) => b.name),
    ['kept'],
  );
  const room = new RoomClient(server.url, bucketId, owner.idToken);
  t.after(() => room.close());
  const snapshot = await room.nth('snapshot');
  assert.ok(!JSON.stringify(snapshot).includes('not stored'));
  room.send({ type: 'patch', changes: [{ op: 'create', task: makeTask({ title: 'stored once it is back' }) }] });
  assert.equal((await room.nth('patch')).seq, 1);
  assert.ok(!server.stderr().includes(POSTGRES.password));
});
