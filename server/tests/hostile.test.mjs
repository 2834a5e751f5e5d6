// The server probed as an attacker would: input shaped to crash it, stall it, make it hold memory or lose
// data, and the header forms a careful client may send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import { startServer, signIn, createBucket, request, runToExit, RoomClient, makeTask, DIRECTORY } from './harness.mjs';

test('the Bearer scheme is read in any letter case, on every route that takes a token', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const user = await signIn(server.url, 'casey');
  const agent = (await user.api('POST', `${DIRECTORY}/tokens`)).body.token;
  const ping = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });
  const routes = [
    ['GET', DIRECTORY, user.idToken, undefined],
    ['GET', '/auth/me', user.idToken, undefined],
    ['POST', '/mcp', agent, ping],
  ];
  for (const scheme of ['Bearer', 'bearer', 'BEARER', 'bEaReR']) {
    for (const [method, path, token, raw] of routes) {
      const { status } = await request(server.url, method, path, {
        raw,
        headers: { Authorization: `${scheme} ${token}`, Accept: 'application/json' },
      });
      assert.equal(status, 200, `${scheme} on ${path}`);
    }
  }
  // Still only that scheme, with a token after it.
  for (const header of ['Basic ' + user.idToken, 'Bearer', 'Bearer ', 'Bearerx ' + user.idToken]) {
    const { status } = await request(server.url, 'GET', DIRECTORY, { headers: { Authorization: header } });
    assert.equal(status, 401, header);
  }
});

test('support requests from one sender are limited, with a time to retry after', async (t) => {
  const server = await startServer();
  t.after(() => server.stop({ remove: false }));
  const send = (options = {}) => request(server.url, 'POST', '/support', { body: { message: 'x'.repeat(10000) }, ...options });
  for (let i = 0; i < 5; i++) assert.equal((await send()).status, 200, `request ${i}`);
  const refused = await send();
  assert.equal(refused.status, 429);
  const retryAfter = Number(refused.headers.get('retry-after'));
  assert.ok(Number.isInteger(retryAfter) && retryAfter > 0 && retryAfter <= 600, `Retry-After ${retryAfter}`);
  // A signed-in user is counted on their own, not with everyone behind the same address.
  const user = await signIn(server.url, 'needs-help');
  assert.equal((await send({ token: user.idToken })).status, 200);

  await server.stop({ remove: false });
  const listed = await runToExit(['--list-support-requests', '--data', server.dataDir]);
  assert.equal(listed.stdout.trim().split('\n').length, 6, 'what was refused was not stored');
});

/** Resolves once `client` got a message of `type` beyond the first `seen` of them. */
const another = (client, type, seen) => client.nth(type, seen, 10000);

test('positions are bounded, and a task mended between two far ones survives a restart', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'far-away');
  const bucketId = await createBucket(owner);
  const room = new RoomClient(server.url, bucketId, owner.idToken);
  await room.opened;
  await room.nth('snapshot');

  // Two tasks at one position next to a third: the second is mended to the midpoint of its neighbours,
  // which for positions near the largest double would overflow.
  const patchAt = (low, high) => ({
    type: 'patch',
    changes: [
      { op: 'create', task: makeTask({ title: 'a', pos: low }) },
      { op: 'create', task: makeTask({ title: 'b', pos: low }) },
      { op: 'create', task: makeTask({ title: 'c', pos: high }) },
    ],
  });
  room.send(patchAt(1.5e308, 1.7e308));
  const refused = await room.nth('error');
  assert.match(refused.message, /pos must be a number/);

  room.send(patchAt(0.9e12, 1e12));
  await room.nth('patch', 1); // the change, then the server's mend
  room.close();

  await server.stop({ remove: false });
  const again = await startServer({ dataDir: server.dataDir });
  t.after(() => again.stop());
  const reader = new RoomClient(again.url, bucketId, (await signIn(again.url, 'far-away')).idToken);
  t.after(() => reader.close());
  const snapshot = await reader.nth('snapshot');
  assert.deepEqual(snapshot.tasks.map((task) => task.title), ['a', 'b', 'c']);
  for (const task of snapshot.tasks) assert.ok(Number.isFinite(task.pos), JSON.stringify(task));
  assert.doesNotMatch(again.stderr(), /unreadable/);
});

/** The server's resident memory in bytes. */
function residentBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

/**
 * A room connection made by hand that sends and never reads: its socket stays paused, so whatever the
 * server answers piles up on the server's side.
 */
async function silentRoomConnection(url, bucketId, token) {
  const { hostname, port } = new URL(url);
  const socket = connect({ host: hostname, port: Number(port) });
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const key = randomBytes(16).toString('base64');
  socket.write(
    `GET /parties/bucket-party/${bucketId}?_pk=${crypto.randomUUID()}&token=${token} HTTP/1.1\r\n` +
      `Host: ${hostname}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
  );
  // Only the upgrade's answer is read, then nothing more.
  await new Promise((resolve) => socket.once('data', resolve));
  socket.pause();
  let closed = false;
  socket.on('close', () => (closed = true));
  socket.on('error', () => {});
  return {
    socket,
    closed: () => closed,
    /** One masked text frame. */
    send(text) {
      const payload = Buffer.from(text);
      const mask = randomBytes(4);
      const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
      socket.write(Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]));
    },
  };
}

test('a connection that sends refused messages and reads nothing costs the server little, then is closed', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'flooder');
  const bucketId = await createBucket(owner);
  const watcher = new RoomClient(server.url, bucketId, owner.idToken);
  t.after(() => watcher.close());
  await watcher.opened;
  await watcher.nth('snapshot');
  // A bucket whose snapshot is large (about 700 KB).
  watcher.send({
    type: 'createBatch',
    tasks: Array.from({ length: 2000 }, (_, i) => makeTask({ title: `task ${i} `.padEnd(200, 'x'), pos: 1000 * (i + 1) })),
  });
  await watcher.nth('ack');
  let nexts = 0;
  /** A round trip through the room, so everything the room was sent before has been handled. */
  const roundTrip = async () => {
    watcher.send({ type: 'next' });
    await another(watcher, 'next', nexts++);
  };

  const silent = await silentRoomConnection(server.url, bucketId, owner.idToken);
  t.after(() => silent.socket.destroy());
  await roundTrip();
  const before = residentBytes(server.proc.pid);
  for (let i = 0; i < 1000; i++) silent.send('{}');
  await roundTrip();
  const grown = residentBytes(server.proc.pid) - before;
  if (!process.env.NUBO_SANITIZED) {
    // Each refusal answered with a snapshot of its own would be 700 MB.
    assert.ok(grown < 150 * 1024 * 1024, `the server grew by ${Math.round(grown / 1048576)} MiB`);
  }

  // Refused again and again, a snapshot each time: what waits for it grows until the server gives up on it.
  // The socket is paused, so the client learns of the close when a write it makes is refused.
  // A burst of refusals ends when the room's commit cycle has run, and only then is another snapshot due:
  // bursts are spaced in time, not counted, so a fast machine cannot fold them all into a few.
  const deadline = Date.now() + 30_000;
  while (!silent.closed() && Date.now() < deadline) {
    silent.send('{}');
    await roundTrip();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.ok(silent.closed(), 'the connection that does not read was closed');
  // Everyone else carries on.
  await roundTrip();
  assert.equal((await request(server.url, 'GET', '/healthz')).status, 200);
});

test('a body of many distinct names costs no more than any other body of its size', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const count = 90000;
  const manyNames = '{' + Array.from({ length: count }, (_, i) => `"k${i}":0`).join(',') + '}';
  const oneList = '[' + Array.from({ length: count }, (_, i) => `"k${i}",0`).join(',') + ']';
  assert.ok(manyNames.length < 1024 * 1024);
  /** The least time of a few refusals of `body`, before any sign-in. */
  const fastest = async (body) => {
    let best = Infinity;
    for (let run = 0; run < 5; run++) {
      const start = process.hrtime.bigint();
      const { status } = await request(server.url, 'POST', '/auth/refresh', { raw: body });
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
      assert.equal(status, 400);
    }
    return best;
  };
  const list = await fastest(oneList);
  const names = await fastest(manyNames);
  // Checking each name against every earlier one made this about a thousand times slower.
  assert.ok(names < 20 * list, `many names ${names.toFixed(1)} ms, a list ${list.toFixed(1)} ms`);
});
