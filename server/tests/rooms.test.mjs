import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, signIn, createBucket, share, RoomClient, makeTask, request } from './harness.mjs';

const byPos = (tasks) => tasks.map((t) => t.title);

/** A connected, snapshotted room client. */
async function connect(server, user, bucketId, options) {
  const client = new RoomClient(server.url, bucketId, user.idToken, options);
  await client.opened;
  await client.nth('snapshot');
  return client;
}

test('room protocol', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'room-owner');
  const member = await signIn(server.url, 'room-member');
  const bucketId = await createBucket(owner);
  await share(owner, member, bucketId);

  const a = await connect(server, owner, bucketId);
  const b = await connect(server, member, bucketId);
  t.after(() => { a.close(); b.close(); });

  await t.test('the first message is a snapshot with the room seq', () => {
    assert.deepEqual(a.messages[0], { type: 'snapshot', tasks: [], seq: 0 });
  });

  const first = makeTask({ title: 'first', pos: 2000 });
  const zeroth = makeTask({ title: 'zeroth', pos: 1000 });

  await t.test('a patch reaches every connection, the sender included, numbered and with its origin', async () => {
    a.send({ type: 'patch', changes: [{ op: 'create', task: first }, { op: 'create', task: zeroth }] });
    const [echo, relayed] = await Promise.all([a.nth('patch'), b.nth('patch')]);
    assert.deepEqual(echo, relayed);
    assert.equal(echo.seq, 1);
    assert.equal(echo.origin, a.pk);
    assert.deepEqual(echo.changes.map((c) => c.task.id), [first.id, zeroth.id]);
    assert.deepEqual(echo.changes[0].task, first);
  });

  await t.test('updateField is applied and broadcast as a patch', async () => {
    b.send({ type: 'updateField', taskId: first.id, fields: { title: 'first!', updatedAt: first.updatedAt + 1 } });
    const patch = await a.nth('patch', 1);
    assert.equal(patch.seq, 2);
    assert.equal(patch.origin, b.pk);
    assert.deepEqual(patch.changes, [{ op: 'update', taskId: first.id, fields: { title: 'first!', updatedAt: first.updatedAt + 1 } }]);
  });

  await t.test('a new connection gets the whole bucket ordered by pos', async () => {
    const c = await connect(server, member, bucketId);
    const snapshot = c.messages[0];
    c.close();
    assert.equal(snapshot.seq, 2);
    assert.deepEqual(byPos(snapshot.tasks), ['zeroth', 'first!']);
  });

  await t.test('createBatch creates only new tasks, then acks', async () => {
    const extra = makeTask({ title: 'extra', pos: 3000 });
    a.send({ type: 'createBatch', tasks: [first, extra] });
    const patch = await a.nth('patch', 2);
    assert.deepEqual(patch.changes.map((c) => c.task.id), [extra.id]);
    await a.nth('ack');
    a.send({ type: 'createBatch', tasks: [extra] });
    await a.nth('ack', 1);
    assert.equal(a.messages.filter((m) => m.type === 'patch').length, 3);
  });

  await t.test('loadOlder answers an empty older page; next answers a next list', async () => {
    a.send({ type: 'loadOlder', cursor: zeroth.createdAt, limit: 50 });
    const older = await a.waitFor((ms) => ms.find((m) => m.type === 'snapshot' && m.older), 'older page');
    assert.deepEqual(older.tasks, []);
    a.send({ type: 'patch', changes: [{ op: 'create', task: makeTask({ title: 'urgent !high', priority: 'high', status: 'todo', pos: 9000 }) }] });
    a.send({ type: 'next' });
    const next = await a.nth('next');
    assert.equal(next.items[0].title, 'urgent !high');
    assert.deepEqual(Object.keys(next.items[0]).sort(), ['dueDate', 'status', 'taskId', 'title']);
  });

  await t.test('POST of a task reaches the room like a patch', async () => {
    const posted = makeTask({ title: 'from http', pos: 4000 });
    const path = `/parties/bucket-party/${bucketId}/tasks`;
    assert.equal((await member.api('POST', path, { body: posted })).status, 200);
    const patch = await b.waitFor((ms) => ms.find((m) => m.type === 'patch' && m.changes[0]?.task?.id === posted.id), 'posted');
    assert.equal(patch.origin, 'server');
    const outsider = await signIn(server.url, 'room-outsider');
    assert.equal((await outsider.api('POST', path, { body: makeTask() })).status, 403);
    assert.equal((await member.api('POST', path, { body: { ...makeTask(), id: 'local-1' } })).status, 400);
    assert.equal((await member.api('POST', path, { body: { title: 'no id' } })).status, 400);
  });
});

test('room refusals', async (t) => {
  const server = await startServer({ args: ['--origins', 'https://nubo.example'] });
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'guard');
  const outsider = await signIn(server.url, 'intruder');
  const bucketId = await createBucket(owner);

  await t.test('an invalid token closes with 4001, a non-member with 4003', async () => {
    for (const [token, code] of [['bogus', 4001], ['', 4001], [outsider.idToken, 4003]]) {
      const client = new RoomClient(server.url, bucketId, token);
      const closed = await client.waitClose();
      assert.equal(closed.code, code);
      assert.ok(!client.messages.some((m) => m.type === 'snapshot'));
    }
  });

  await t.test('a page of a foreign origin cannot open a room', async () => {
    const foreign = new RoomClient(server.url, bucketId, owner.idToken, { headers: { Origin: 'https://evil.example' } });
    await assert.rejects(foreign.opened, /403/);
    const allowed = new RoomClient(server.url, bucketId, owner.idToken, { headers: { Origin: 'https://nubo.example' } });
    await allowed.nth('snapshot');
    allowed.close();
  });

  await t.test('invalid messages change nothing and answer an error and a fresh snapshot', async () => {
    const client = await connect(server, owner, bucketId);
    t.after(() => client.close());
    const task = makeTask({ title: 'kept' });
    client.send({ type: 'patch', changes: [{ op: 'create', task }] });
    await client.nth('patch');

    const bad = [
      'not json',
      JSON.stringify({ changes: [] }),
      JSON.stringify({ type: 'dance' }),
      JSON.stringify({ type: 'patch', changes: [] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'reorder', tasks: [] }] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'create', task: { ...makeTask(), id: 'local-x' } }] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'create', task: { ...makeTask(), depth: 'deep' } }] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'create', task: { ...makeTask(), title: 'x'.repeat(11 * 1024) } }] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'update', taskId: task.id, fields: { id: crypto.randomUUID() } }] }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'update', taskId: task.id, fields: { status: 'done' } }] }),
      // A valid first change does not slip through with an invalid second one.
      JSON.stringify({ type: 'patch', changes: [{ op: 'delete', taskId: task.id }, { op: 'delete', taskId: 'nope' }] }),
      JSON.stringify({ type: 'updateField', taskId: task.id, fields: { createdAt: 1 } }),
      JSON.stringify({ type: 'createBatch', tasks: [makeTask(), { title: 'half' }] }),
      JSON.stringify({ type: 'loadOlder', cursor: 'yesterday' }),
      JSON.stringify({ type: 'patch', changes: [{ op: 'create', task: { ...makeTask(), notes: 'n'.repeat(1100 * 1024) } }] }),
    ];
    for (const [i, text] of bad.entries()) {
      client.send(text);
      const error = await client.nth('error', i);
      assert.equal(typeof error.message, 'string', text.slice(0, 80));
      assert.ok(error.message.length > 0);
      const snapshot = await client.nth('snapshot', i + 1);
      assert.equal(snapshot.seq, 1, text.slice(0, 80));
      assert.deepEqual(byPos(snapshot.tasks), ['kept'], text.slice(0, 80));
    }
    assert.equal(client.messages.filter((m) => m.type === 'patch').length, 1);
    assert.equal(client.closed, null);
  });

  await t.test('no message reaches a task of another bucket, whatever id it names', async () => {
    const other = await createBucket(outsider, 'theirs');
    const theirs = await connect(server, outsider, other);
    t.after(() => theirs.close());
    const secret = makeTask({ title: 'secret' });
    theirs.send({ type: 'patch', changes: [{ op: 'create', task: secret }] });
    await theirs.nth('patch');

    const mine = await connect(server, owner, bucketId);
    t.after(() => mine.close());
    mine.send({ type: 'patch', changes: [{ op: 'update', taskId: secret.id, fields: { title: 'pwned', updatedAt: Date.now() } }, { op: 'delete', taskId: secret.id }] });
    await mine.nth('patch');
    const fresh = await connect(server, outsider, other);
    fresh.close();
    assert.deepEqual(byPos(fresh.messages[0].tasks), ['secret']);
    assert.equal(theirs.messages.filter((m) => m.type === 'patch').length, 1);
  });
});

test('convergence and tree repair', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const alice = await signIn(server.url, 'alice');
  const bob = await signIn(server.url, 'bob');
  const bucketId = await createBucket(alice);
  await share(alice, bob, bucketId);
  const a = await connect(server, alice, bucketId);
  const b = await connect(server, bob, bucketId);
  t.after(() => { a.close(); b.close(); });

  await t.test('concurrent edits reach both clients in one order, and that order is what is stored', async () => {
    const task = makeTask({ title: 'start' });
    a.send({ type: 'patch', changes: [{ op: 'create', task }] });
    await b.nth('patch');
    for (let i = 0; i < 20; i++) {
      a.send({ type: 'updateField', taskId: task.id, fields: { title: `a${i}`, updatedAt: task.updatedAt + 1 + i } });
      b.send({ type: 'updateField', taskId: task.id, fields: { title: `b${i}`, updatedAt: task.updatedAt + 1 + i } });
    }
    const patches = (client) => client.messages.filter((m) => m.type === 'patch');
    await Promise.all([a, b].map((c) => c.waitFor(() => patches(c).length === 41, '41 patches')));
    assert.deepEqual(patches(a), patches(b));
    assert.deepEqual(patches(a).map((p) => p.seq), [...Array(41).keys()].map((i) => i + 1));
    // Each client's own changes come back in the order it sent them.
    const own = patches(a).filter((p) => p.origin === a.pk).map((p) => p.changes[0].fields?.title ?? 'start');
    assert.deepEqual(own, ['start', ...[...Array(20).keys()].map((i) => `a${i}`)]);
    const last = patches(a).at(-1).changes[0].fields.title;
    const fresh = await connect(server, alice, bucketId);
    fresh.close();
    assert.equal(fresh.messages[0].tasks[0].title, last);
    assert.equal(fresh.messages[0].seq, 41);
  });

  await t.test('structural edits that break the tree together are mended and the mend broadcast', async () => {
    // Start: P(0) C(1, under P) D(0)
    const base = Date.now();
    const P = makeTask({ title: 'P', pos: 10000 });
    const C = makeTask({ title: 'C', pos: 11000, depth: 1, parentId: P.id });
    const D = makeTask({ title: 'D', pos: 12000 });
    a.send({ type: 'patch', changes: [{ op: 'create', task: P }, { op: 'create', task: C }, { op: 'create', task: D }] });
    const seen = a.messages.filter((m) => m.type === 'patch').length;
    await b.waitFor((ms) => ms.filter((m) => m.type === 'patch').length === seen + 1, 'setup');
    // Bob indents D under C while Alice deletes C: D would hang two levels deep under a missing parent.
    b.send({ type: 'patch', changes: [{ op: 'update', taskId: D.id, fields: { depth: 2, parentId: C.id, updatedAt: base + 1 } }] });
    a.send({ type: 'patch', changes: [{ op: 'delete', taskId: C.id }] });
    const mend = await a.waitFor((ms) => ms.find((m) => m.type === 'patch' && m.origin === 'server'), 'mend');
    await b.waitFor((ms) => ms.find((m) => m.type === 'patch' && m.origin === 'server'), 'mend at bob');
    assert.deepEqual(mend.changes.map((c) => c.taskId), [D.id]);
    assert.equal(mend.changes[0].fields.depth, 1);
    assert.equal(mend.changes[0].fields.parentId, P.id);
    const fresh = await connect(server, alice, bucketId);
    fresh.close();
    const tree = fresh.messages[0].tasks.filter((x) => [P.id, D.id].includes(x.id));
    assert.deepEqual(tree.map((x) => [x.title, x.depth, x.parentId]), [['P', 0, null], ['D', 1, P.id]]);
    assert.ok(!fresh.messages[0].tasks.some((x) => x.id === C.id));
  });

  await t.test('two tasks created at the same position get distinct, increasing positions', async () => {
    const one = makeTask({ title: 'same-1', pos: 50000 });
    const two = makeTask({ title: 'same-2', pos: 50000 });
    a.send({ type: 'patch', changes: [{ op: 'create', task: one }] });
    b.send({ type: 'patch', changes: [{ op: 'create', task: two }] });
    await a.waitFor((ms) => ms.filter((m) => m.type === 'patch' && m.origin === 'server').length === 2, 'pos mend');
    const fresh = await connect(server, alice, bucketId);
    fresh.close();
    const positions = fresh.messages[0].tasks.map((x) => x.pos);
    assert.deepEqual(positions, [...positions].sort((x, y) => x - y));
    assert.equal(new Set(positions).size, positions.length);
  });
});

test('removal closes room connections with 4003', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'remover');
  const member = await signIn(server.url, 'removed');
  const bucketId = await createBucket(owner);
  await share(owner, member, bucketId);
  const ownerRoom = await connect(server, owner, bucketId);
  const memberRoom = await connect(server, member, bucketId);

  await owner.api('DELETE', `/parties/bucket-party/${bucketId}/members/${member.uid}`);
  assert.equal((await memberRoom.waitClose()).code, 4003);
  assert.equal(ownerRoom.closed, null);
  // Reconnecting is refused too.
  const again = new RoomClient(server.url, bucketId, member.idToken);
  assert.equal((await again.waitClose()).code, 4003);

  await owner.api('DELETE', '/parties/user-directory/global', { body: { bucketId } });
  assert.equal((await ownerRoom.waitClose()).code, 4003);
});

test('a broadcast change survives kill -9', async () => {
  const server = await startServer();
  const owner = await signIn(server.url, 'durable');
  const bucketId = await createBucket(owner);
  const client = await connect(server, owner, bucketId);
  const sent = [];
  let killed = false;
  // Keep sending until the server dies under load.
  const pump = (async () => {
    for (let i = 0; !killed && i < 100000; i++) {
      const task = makeTask({ title: `t${i}`, pos: 1000 * (i + 1) });
      sent.push(task.id);
      client.send({ type: 'patch', changes: [{ op: 'create', task }] });
      if (i % 20 === 0) await new Promise((r) => setImmediate(r));
    }
  })();
  await client.waitFor((ms) => ms.filter((m) => m.type === 'patch').length >= 200, '200 broadcasts', 20000);
  await server.stop({ signal: 'SIGKILL', remove: false });
  killed = true;
  await pump;
  const received = client.messages.filter((m) => m.type === 'patch');
  const lastSeq = received.at(-1).seq;
  const receivedIds = received.map((m) => m.changes[0].task.id);

  const again = await startServer({ dataDir: server.dataDir });
  try {
    const fresh = await connect(again, owner, bucketId);
    fresh.close();
    const snapshot = fresh.messages[0];
    assert.ok(snapshot.seq >= lastSeq, `seq ${snapshot.seq} < ${lastSeq}`);
    const stored = new Set(snapshot.tasks.map((x) => x.id));
    assert.deepEqual(receivedIds.filter((id) => !stored.has(id)), []);
    // What was stored is a prefix of what was sent, in order: nothing skipped.
    assert.deepEqual(snapshot.tasks.map((x) => x.id), sent.slice(0, snapshot.tasks.length));
    assert.equal(snapshot.seq, snapshot.tasks.length);
  } finally {
    await again.stop();
  }
});
