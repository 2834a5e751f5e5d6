import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { startServer, request } from './harness.mjs';

/** An accepted TCP connection that has not asked for anything yet. */
function connectRaw(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => resolve(socket));
    socket.on('error', reject);
  });
}

function upgradeRequest(bucketId, n) {
  return (
    `GET /parties/bucket-party/${bucketId}?_pk=waiting-${n}&token=not-a-token HTTP/1.1\r\n` +
    'Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'
  );
}

// Room connections are upgraded on their lane and then wait on the server's own loop for admission. When
// the stop request lands among a crowd of upgrades, some of them are left waiting on a loop that no longer
// runs; they must be let go while the lanes and rooms they refer to are there (a sanitized build reports
// it otherwise).
test('room connections still waiting for admission when the server stops are let go in order', async () => {
  const server = await startServer({ args: ['--threads', '1'] });
  const port = Number(new URL(server.url).port);
  const sockets = [];
  try {
    for (let i = 0; i < 200; i++) sockets.push(await connectRaw(port));
    for (const socket of sockets) socket.on('error', () => {});
    // Accepted in order, so once a later connection is answered, all of these wait for their request.
    assert.equal((await request(server.url, 'GET', '/healthz')).status, 200);

    // Frozen, the server finds every upgrade and the stop request ready at once when it goes on.
    server.proc.kill('SIGSTOP');
    const bucketId = crypto.randomUUID();
    await Promise.all(
      sockets.map((socket, n) => new Promise((resolve) => socket.write(upgradeRequest(bucketId, n), resolve))),
    );
    server.proc.kill('SIGTERM');
    server.proc.kill('SIGCONT');
    // Waited for here: a second stop request could find the default action back and kill the server.
    if (server.proc.exitCode === null && server.proc.signalCode === null) await once(server.proc, 'exit');
    const { code, signal } = await server.stop();
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.match(server.stderr(), /nubo-server: stopped/);
  } finally {
    for (const socket of sockets) socket.destroy();
  }
});
