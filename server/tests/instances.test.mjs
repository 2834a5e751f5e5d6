// Several servers on one PostgreSQL database serve the same buckets: clients of one bucket on different
// servers see the same changes in the same order, a change made anywhere reaches every room, removals
// close connections everywhere, and a server killed mid-write loses nothing any client saw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { POSTGRES, DIRECTORY, startServer, signIn, createBucket, share, RoomClient, makeTask } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip = POSTGRES ? false : 'runs with the test PostgreSQL (ctest server_integration_postgres)';

/** Two servers on one database; one data folder, so they sign ID tokens with one key too. */
async function twoServers(t) {
  const first = await startServer();
  const second = await startServer({ dataDir: first.dataDir });
  t.after(async () => {
    await second.stop({ remove: false });
    await first.stop();
  });
  return [first, second];
}

/** A room client whose snapshot has arrived. */
async function joined(server, user, bucketId) {
  const room = new RoomClient(server.url, bucketId, user.idToken);
  await room.nth('snapshot');
  return room;
}

/**
 * What a client makes of what it received, as the page does: the list and the numbers of its patches, up
 * to the patch numbered `upTo` when given.
 */
function replay(messages, upTo = Infinity) {
  let tasks = [];
  let snapshotSeq = null;
  const seqs = [];
  for (const message of messages) {
    if (message.type === 'patch' && message.seq > upTo) break;
    if (message.type === 'snapshot' && !message.older) {
      tasks = message.tasks;
      snapshotSeq = message.seq;
    } else if (message.type === 'patch') {
      seqs.push(message.seq);
      for (const change of message.changes) {
        if (change.op === 'create' && !tasks.some((task) => task.id === change.task.id)) {
          tasks = [...tasks, change.task];
        } else if (change.op === 'update') {
          tasks = tasks.map((task) => (task.id === change.taskId ? { ...task, ...change.fields } : task));
        } else if (change.op === 'delete') {
          tasks = tasks.filter((task) => task.id !== change.taskId);
        }
      }
      tasks = [...tasks].sort((a, b) => a.pos - b.pos);
    }
  }
  return { tasks, snapshotSeq, seqs };
}

/** Every patch number follows the one before it (the first follows the snapshot's). */
function assertConsecutive(room, what) {
  const { snapshotSeq, seqs } = replay(room.messages);
  seqs.forEach((seq, i) => assert.equal(seq, snapshotSeq + i + 1, `${what}: patch ${i} of ${JSON.stringify(seqs)}`));
}

/** Ids of the tasks created by the patches a client received. */
function createdIds(room) {
  return room.messages
    .filter((m) => m.type === 'patch')
    .flatMap((m) => m.changes.filter((c) => c.op === 'create').map((c) => c.task.id));
}

test('clients of one bucket on two servers converge under concurrent edits', { skip }, async (t) => {
  const [first, second] = await twoServers(t);
  const owner = await signIn(first.url, 'converge-owner');
  const member = await signIn(second.url, 'converge-member');
  const bucketId = await createBucket(owner);
  await share(owner, member, bucketId);
  const shared = makeTask({ title: 'edited by everyone', pos: 500 });
  const seed = await joined(first, owner, bucketId);
  seed.send({ type: 'patch', changes: [{ op: 'create', task: shared }] });
  await seed.nth('patch');
  seed.close();

  const rooms = [
    await joined(first, owner, bucketId),
    await joined(first, member, bucketId),
    await joined(second, owner, bucketId),
    await joined(second, member, bucketId),
  ];
  t.after(() => rooms.forEach((room) => room.close()));
  // Every client sends at once, without waiting: creates of its own, and edits of the one shared task.
  const expected = new Set([shared.id]);
  rooms.forEach((room, r) => {
    for (let i = 0; i < 15; ++i) {
      const task = makeTask({ title: `client ${r} task ${i}`, pos: 1000 + r * 100 + i });
      expected.add(task.id);
      room.send({ type: 'patch', changes: [{ op: 'create', task }] });
      room.send({ type: 'updateField', taskId: shared.id, fields: { title: `client ${r} edit ${i}`, updatedAt: Date.now() } });
    }
  });
  // 60 creates and 60 edits: 120 numbered change sets after the snapshot, on every client.
  for (const room of rooms) {
    await room.waitFor(() => replay(room.messages).seqs.length >= 120, 'all 120 change sets', 20000);
  }
  const lists = rooms.map((room) => replay(room.messages).tasks);
  rooms.forEach((room, r) => assertConsecutive(room, `client ${r}`));
  for (const list of lists) {
    assert.deepEqual(new Set(list.map((task) => task.id)), expected);
    assert.deepEqual(list, lists[0], 'every client holds the same list');
  }
  // And it is what each server has stored and now shows a newcomer.
  for (const server of [first, second]) {
    const fresh = await joined(server, owner, bucketId);
    fresh.close();
    assert.deepEqual(fresh.messages[0].tasks, lists[0]);
    assert.equal(fresh.messages[0].seq, replay(rooms[0].messages).seqs.at(-1));
  }
});

test('a change through /mcp on one server reaches a room on the other', { skip }, async (t) => {
  const [first, second] = await twoServers(t);
  const owner = await signIn(first.url, 'assistant-owner');
  const bucketId = await createBucket(owner);
  const room = await joined(second, owner, bucketId);
  t.after(() => room.close());

  const token = (await owner.api('POST', `${DIRECTORY}/tokens`)).body.token;
  const client = new Client({ name: 'nubo-tests', version: '1.0.0' });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(`${first.url}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
  );
  t.after(() => client.close());
  const result = await client.callTool({ name: 'add_tasks', arguments: { bucketId, tasks: [{ text: 'From afar' }] } });
  assert.ok(!result.isError, JSON.stringify(result.content));
  const patch = await room.nth('patch', 0, 10000);
  assert.deepEqual(
    patch.changes.map((change) => [change.op, change.task.id, change.task.title]),
    [['create', result.structuredContent.tasks[0].id, 'From afar']],
  );
  assert.equal(patch.seq, room.messages[0].seq + 1);
});

test('a removal or deletion on one server closes the connections on the other', { skip }, async (t) => {
  const [first, second] = await twoServers(t);
  const owner = await signIn(first.url, 'remote-remover');
  const member = await signIn(first.url, 'remote-removed');
  const bucketId = await createBucket(owner);
  await share(owner, member, bucketId);
  const ownerRoom = await joined(second, owner, bucketId);
  const memberRoom = await joined(second, member, bucketId);
  t.after(() => [ownerRoom, memberRoom].forEach((room) => room.close()));

  await owner.api('DELETE', `/parties/bucket-party/${bucketId}/members/${member.uid}`);
  assert.equal((await memberRoom.waitClose(10000)).code, 4003);
  assert.equal(ownerRoom.closed, null, 'only the removed member is closed');

  await owner.api('DELETE', DIRECTORY, { body: { bucketId } });
  assert.equal((await ownerRoom.waitClose(10000)).code, 4003);
});

test('kill -9 of one server while clients of both write loses nothing any client saw', { skip }, async (t) => {
  const [first, second] = await twoServers(t);
  const owner = await signIn(first.url, 'killed-owner');
  const bucketId = await createBucket(owner);
  const onFirst = [await joined(first, owner, bucketId), await joined(first, owner, bucketId)];
  const onSecond = [await joined(second, owner, bucketId), await joined(second, owner, bucketId)];
  const all = [...onFirst, ...onSecond];
  t.after(() => all.forEach((room) => room.close()));

  // Every client writes a stream of tasks, one in flight at a time as a page's outbox sends them, so the
  // load follows the servers' pace; the first server dies once its clients have seen some land.
  let writing = true;
  const writers = all.map(async (room, r) => {
    for (let i = 0; writing && !room.closed; ++i) {
      const task = makeTask({ title: `w${r}-${i}`, pos: 1000 + i });
      room.send({ type: 'patch', changes: [{ op: 'create', task }] });
      await room
        .waitFor((_m, closed) => closed || createdIds(room).includes(task.id), 'its own change back', 20000)
        .catch(() => {}); // the assertions below say what went missing
    }
  });
  await onFirst[0].waitFor(() => createdIds(onFirst[0]).length >= 40, 'writes under way', 10000);
  first.proc.kill('SIGKILL');
  await Promise.all(onFirst.map((room) => room.waitClose(10000)));
  // The second server's clients go on writing a little, so the dead server's last numbers are behind them.
  const seenBefore = createdIds(onSecond[0]).length;
  await onSecond[0].waitFor(() => createdIds(onSecond[0]).length >= seenBefore + 20, 'writes after the kill', 10000);
  writing = false;
  await Promise.all(writers);

  // Reconnecting, the dead server's clients land on the other one.
  const back = await joined(second, owner, bucketId);
  t.after(() => back.close());
  const storedIds = back.messages[0].tasks.map((task) => task.id);
  assert.equal(new Set(storedIds).size, storedIds.length, 'nothing stored twice');
  const seen = new Set(all.flatMap(createdIds));
  for (const id of seen) assert.ok(storedIds.includes(id), `task ${id} was broadcast but is not stored`);
  for (const room of all) assertConsecutive(room, 'a client of either server');

  // The second server's clients, once they have all it had stored then, held exactly that list.
  const storedSeq = back.messages[0].seq;
  for (const room of onSecond) {
    await room.waitFor(() => replay(room.messages).seqs.at(-1) >= storedSeq, 'everything stored', 20000);
    const held = replay(room.messages, storedSeq).tasks.map((task) => task.id);
    assert.deepEqual(new Set(held), new Set(storedIds));
  }
  // And the reconnected client goes on from the snapshot's number.
  const after = makeTask({ title: 'after the kill' });
  back.send({ type: 'patch', changes: [{ op: 'create', task: after }] });
  await back.waitFor(() => createdIds(back).includes(after.id), 'its own change back', 10000);
  assertConsecutive(back, 'the reconnected client');
});

test('a server that lost its database for a while hears the other again', { skip }, async (t) => {
  const [first, second] = await twoServers(t);
  const owner = await signIn(first.url, 'restart-listener');
  const bucketId = await createBucket(owner);

  const restarted = spawnSync(join(here, '../../tools/test-postgres.sh'), ['restart', process.env.NUBO_TEST_POSTGRES], {
    encoding: 'utf8',
  });
  assert.equal(restarted.status, 0, restarted.stderr);

  // Whether the second server's listening connection is back before the change or only after it, the
  // room hears it: from the notice, or from the check every live room makes once listening resumes.
  const listening = await joined(second, owner, bucketId);
  t.after(() => listening.close());
  const writing = await joined(first, owner, bucketId);
  t.after(() => writing.close());
  const task = makeTask({ title: 'after the restart' });
  writing.send({ type: 'patch', changes: [{ op: 'create', task }] });
  const patch = await listening.nth('patch', 0, 20000);
  assert.equal(patch.changes[0].task.id, task.id);
  assert.equal(patch.seq, listening.messages[0].seq + 1);
});
