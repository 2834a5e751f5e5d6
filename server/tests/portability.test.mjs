// Export, import, history and restore against the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer, signIn, createBucket, share, RoomClient, makeTask, DIRECTORY } from './harness.mjs';

const party = (bucketId, resource) => `/parties/bucket-party/${bucketId}/${resource}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function connect(server, user, bucketId) {
  const client = new RoomClient(server.url, bucketId, user.idToken);
  await client.opened;
  await client.nth('snapshot');
  return client;
}

/** The bucket's list as a fresh connection sees it, with its seq. */
async function snapshot(server, user, bucketId) {
  const client = await connect(server, user, bucketId);
  client.close();
  return client.messages[0];
}

/** Sends a patch and waits for its echo; answers the patch. */
async function patch(client, changes) {
  const before = client.messages.filter((m) => m.type === 'patch').length;
  client.send({ type: 'patch', changes });
  return client.nth('patch', before);
}

function fixture() {
  const root = makeTask({ title: 'Launch #ops !high @maya /12-03-2030', status: 'in_progress', pos: 1000, tags: ['ops'], priority: 'high', assignee: 'maya' });
  const child = makeTask({ title: 'Draft <post> & "notes"', status: 'complete', depth: 1, parentId: root.id, pos: 2000, notes: '<p><strong>bold</strong> text</p>' });
  const grandchild = makeTask({ title: 'Legal', status: 'todo', depth: 2, parentId: child.id, pos: 3000 });
  const released = makeTask({ title: 'Shipped', status: 'released', pos: 4000 });
  const draft = makeTask({ title: 'Idea', status: 'draft', pos: 5000 });
  return [root, child, grandchild, released, draft];
}

const shape = (tasks) => tasks.map((t) => [t.depth, t.title, t.status, t.tags, t.priority, t.assignee, t.notes]);

test('export and import', async (t) => {
  const server = await startServer({ args: ['--import-limit', '1'] });
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'exporter');
  const stranger = await signIn(server.url, 'stranger');
  const source = await createBucket(owner, 'Plans: Q3/"big" é');
  const room = await connect(server, owner, source);
  t.after(() => room.close());
  const tasks = fixture();
  await patch(room, tasks.map((task) => ({ op: 'create', task })));

  await t.test('each format answers a file named after the bucket', async () => {
    for (const [format, type, extension] of [['opml', 'text/x-opml', 'opml'], ['markdown', 'text/markdown', 'md'], ['json', 'application/json', 'json']]) {
      const response = await fetch(`${server.url}${party(source, 'export')}?format=${format}`, { headers: { Authorization: `Bearer ${owner.idToken}` } });
      assert.equal(response.status, 200);
      assert.match(response.headers.get('content-type'), new RegExp(type));
      assert.equal(response.headers.get('content-disposition'),
        `attachment; filename="Plans_ Q3__big_ __.${extension}"; filename*=UTF-8''Plans%3A%20Q3%2F%22big%22%20%C3%A9.${extension}`);
    }
  });

  await t.test('OPML and JSON come back as the same tree; Markdown keeps tree, titles, tokens and done-ness', async () => {
    for (const format of ['opml', 'json', 'markdown']) {
      const file = await owner.api('GET', `${party(source, 'export')}?format=${format}`);
      const target = await createBucket(owner, `from ${format}`);
      const watcher = await connect(server, owner, target);
      const answer = await owner.api('POST', `${party(target, 'import')}?format=${format}`, { raw: typeof file.body === 'string' ? file.body : JSON.stringify(file.body) });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      assert.deepEqual(answer.body, { created: 5 });
      // The import reached the open room as one change set.
      const live = await watcher.nth('patch');
      watcher.close();
      assert.equal(live.changes.length, 5);
      const back = (await snapshot(server, owner, target)).tasks;
      assert.ok(back.every((task, i) => task.id !== tasks[i].id), 'imported tasks get new ids');
      assert.equal(back[1].parentId, back[0].id);
      if (format === 'markdown') {
        const done = (x) => ['complete', 'released'].includes(x.status);
        const kept = (list) => list.map((x) => [x.depth, x.title, x.tags, x.priority, x.assignee, done(x)]);
        assert.deepEqual(kept(back), kept(tasks));
        assert.equal(back[1].status, 'complete');
        assert.equal(back[0].status, 'todo');
      } else {
        assert.deepEqual(shape(back), shape(tasks));
      }
    }
  });

  await t.test('a new bucket from a file', async () => {
    const answer = await owner.api('POST', DIRECTORY, { body: { action: 'import-bucket', name: 'Groceries', format: 'text', content: 'Milk\n\tOat\n  Soy\nBread /tomorrow' } });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.equal(answer.body.created, 4);
    const { buckets } = (await owner.api('GET', DIRECTORY)).body;
    assert.ok(buckets.some((b) => b.bucketId === answer.body.bucketId && b.name === 'Groceries' && b.isOwner));
    const back = (await snapshot(server, owner, answer.body.bucketId)).tasks;
    assert.deepEqual(back.map((x) => [x.depth, x.title.replace(/\/\d\d-\d\d-\d{4}/, '/date')]), [[0, 'Milk'], [1, 'Oat'], [1, 'Soy'], [0, 'Bread /date']]);
    assert.equal(typeof back[3].dueDate, 'number');
  });

  await t.test('hostile files are refused with a reason and write nothing', async () => {
    const deep = Array.from({ length: 1001 }, (_, i) => `${'  '.repeat(i)}x`).join('\n');
    const many = 'task\n'.repeat(50001);
    const bomb = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;">]><opml version="2.0"><body><outline text="&lol1;"/></body></opml>';
    const external = '<?xml version="1.0"?><!DOCTYPE opml [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><opml><body><outline text="&xxe;"/></body></opml>';
    const cases = [
      ['text', deep, 400, /nesting deeper than 1000 levels/],
      ['text', many, 400, /more than 50000 tasks/],
      ['opml', bomb, 400, /document type declarations are not accepted/],
      ['opml', external, 400, /document type declarations are not accepted/],
      ['markdown', Buffer.from([0x2d, 0x20, 0x63, 0x61, 0x66, 0xe9]), 400, /not valid UTF-8/],
      ['opml', '<opml><body><outline text="a"></body></opml>', 400, /not a valid OPML file/],
      ['json', '[{"id":"x"}]', 400, /task 0/],
      ['csv', 'a,b', 400, /format must be/],
      ['text', 'x'.repeat(1024 * 1024 + 1), 413, /import limit/],
      ['text', 'x'.repeat(3 * 1024 * 1024), 413, /too large/],
    ];
    const before = await snapshot(server, owner, source);
    for (const [format, body, status, reason] of cases) {
      const answer = await owner.api('POST', `${party(source, 'import')}?format=${format}`, { raw: body });
      assert.equal(answer.status, status, `${format}: ${JSON.stringify(answer.body).slice(0, 200)}`);
      assert.match(answer.body.error, reason);
    }
    const after = await snapshot(server, owner, source);
    assert.equal(after.seq, before.seq);
    assert.deepEqual(after.tasks, before.tasks);

    const bucketsBefore = (await owner.api('GET', DIRECTORY)).body.buckets.length;
    for (const [content, status] of [[bomb, 400], ['x'.repeat(1024 * 1024 + 1), 413]]) {
      const answer = await owner.api('POST', DIRECTORY, { body: { action: 'import-bucket', name: 'bad', format: 'opml', content } });
      assert.equal(answer.status, status);
      assert.ok(answer.body.error);
    }
    assert.equal((await owner.api('GET', DIRECTORY)).body.buckets.length, bucketsBefore);
  });

  await t.test('non-members and missing buckets', async () => {
    for (const [method, resource] of [['GET', 'export?format=json'], ['POST', 'import?format=text'], ['GET', 'history'], ['POST', 'restore']]) {
      const body = method === 'POST' ? { raw: 'x' } : {};
      assert.equal((await stranger.api(method, party(source, resource), body)).status, 403);
      assert.equal((await stranger.api(method, party(crypto.randomUUID(), resource), body)).status, 404);
    }
  });
});

async function agentClient(server, user) {
  const { body } = await user.api('POST', `${DIRECTORY}/tokens`);
  const client = new Client({ name: 'nubo-tests', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(`${server.url}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${body.token}` } },
  }));
  return client;
}

test('history and restore', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'historian');
  const member = await signIn(server.url, 'teammate');
  const bucketId = await createBucket(owner, 'shared');
  await share(owner, member, bucketId);
  const a = await connect(server, owner, bucketId);
  const b = await connect(server, member, bucketId);
  t.after(() => { a.close(); b.close(); });

  const parent = makeTask({ title: 'Parent', pos: 1000 });
  const child = makeTask({ title: 'Child', depth: 1, parentId: parent.id, pos: 2000 });
  const other = makeTask({ title: 'Other', pos: 3000 });
  const first = await patch(a, [parent, child, other].map((task) => ({ op: 'create', task })));
  await sleep(5);
  const moment = Date.now();
  await sleep(5);

  const assistant = await agentClient(server, member);
  t.after(() => assistant.close());
  const added = await assistant.callTool({ name: 'add_tasks', arguments: { bucketId, tasks: [{ text: 'From the assistant' }] } });
  assert.ok(!added.isError, JSON.stringify(added.content));
  await b.nth('patch', 1);
  await patch(b, [
    { op: 'update', taskId: child.id, fields: { title: 'Child, renamed', updatedAt: child.updatedAt + 10 } },
    { op: 'update', taskId: other.id, fields: { title: 'Other, renamed', updatedAt: other.updatedAt + 10 } },
  ]);
  await patch(a, [{ op: 'delete', taskId: parent.id }]);

  await t.test('the history lists change sets newest first with their authors', async () => {
    const { status, body } = await owner.api('GET', party(bucketId, 'history'));
    assert.equal(status, 200);
    const { changes } = body;
    assert.deepEqual(changes.map((c) => c.seq), [...changes.map((c) => c.seq)].sort((x, y) => y - x));
    assert.equal(changes.length, 4);
    assert.deepEqual(changes[0].author, { uid: owner.uid });
    assert.deepEqual(new Set(changes[0].taskIds), new Set([parent.id, child.id]));
    assert.deepEqual(changes[1].author, { uid: member.uid });
    assert.deepEqual(changes[2].author, { agent: true, uid: member.uid });
    assert.equal(changes[3].seq, first.seq);
    assert.ok(changes.every((c) => typeof c.at === 'number' && c.at <= Date.now()));
    const page = (await owner.api('GET', `${party(bucketId, 'history')}?limit=2&before=${changes[1].seq}`)).body.changes;
    assert.deepEqual(page.map((c) => c.seq), [changes[2].seq, changes[3].seq]);
    assert.equal((await owner.api('GET', `${party(bucketId, 'history')}?limit=x`)).status, 400);
  });

  let restoreSeq;
  await t.test('restoring one subtree brings it back with its ids and leaves the rest', async () => {
    const { status, body } = await member.api('POST', party(bucketId, 'restore'), { body: { at: moment, taskId: parent.id } });
    assert.equal(status, 200, JSON.stringify(body));
    restoreSeq = body.seq;
    // The other page receives the restore at once, as a numbered patch.
    const live = await a.waitFor((messages) => messages.find((m) => m.type === 'patch' && m.seq === body.seq), 'restore patch');
    assert.ok(live.changes.length >= 2);
    const { tasks } = await snapshot(server, owner, bucketId);
    assert.deepEqual(tasks.map((x) => [x.id, x.title]), [
      [parent.id, 'Parent'], [child.id, 'Child'], [other.id, 'Other, renamed'], [tasks[3].id, 'From the assistant'],
    ]);
    const history = (await owner.api('GET', `${party(bucketId, 'history')}?limit=1`)).body.changes;
    assert.deepEqual(history[0], { seq: body.seq, at: history[0].at, author: { uid: member.uid }, taskIds: history[0].taskIds });
  });

  await t.test('restoring the whole bucket, and undoing that restore by restoring to just before it', async () => {
    const before = await snapshot(server, owner, bucketId);
    await sleep(5);
    const { body } = await owner.api('POST', party(bucketId, 'restore'), { body: { at: moment } });
    assert.ok(body.seq > restoreSeq);
    const restored = await snapshot(server, owner, bucketId);
    assert.deepEqual(restored.tasks.map((x) => x.title), ['Parent', 'Child', 'Other']);
    const at = (await owner.api('GET', `${party(bucketId, 'history')}?limit=1`)).body.changes[0].at;
    const undo = await owner.api('POST', party(bucketId, 'restore'), { body: { at: at - 1 } });
    assert.equal(undo.status, 200);
    const again = await snapshot(server, owner, bucketId);
    assert.deepEqual(again.tasks.map((x) => [x.id, x.title, x.depth]), before.tasks.map((x) => [x.id, x.title, x.depth]));
    // Nothing to change answers the current number.
    const same = await owner.api('POST', party(bucketId, 'restore'), { body: { at: Date.now() } });
    assert.deepEqual(same.body, { seq: again.seq });
  });

  await t.test('refusals', async () => {
    const old = await owner.api('POST', party(bucketId, 'restore'), { body: { at: Date.now() - 31 * 24 * 3600 * 1000 } });
    assert.equal(old.status, 400);
    assert.match(old.body.error, /before the history kept/);
    assert.equal((await owner.api('POST', party(bucketId, 'restore'), { body: { at: 'yesterday' } })).status, 400);
    assert.equal((await owner.api('POST', party(bucketId, 'restore'), { body: { at: moment, taskId: crypto.randomUUID() } })).status, 400);
  });
});

test('the owner restores a deleted bucket', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'keeper');
  const member = await signIn(server.url, 'friend');
  await createBucket(owner, 'first');
  const bucketId = await createBucket(owner, 'doomed');
  await share(owner, member, bucketId);
  const room = await connect(server, owner, bucketId);
  const tasks = fixture();
  const created = await patch(room, tasks.map((task) => ({ op: 'create', task })));
  room.close();

  assert.equal((await owner.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 200);
  const deleted = (await owner.api('GET', `${DIRECTORY}?deleted`)).body.buckets;
  assert.deepEqual(deleted.map((b) => [b.bucketId, b.name]), [[bucketId, 'doomed']]);
  assert.deepEqual((await member.api('GET', `${DIRECTORY}?deleted`)).body.buckets, []);
  assert.equal((await member.api('POST', DIRECTORY, { body: { action: 'restore-bucket', bucketId } })).status, 404);

  const restored = await owner.api('POST', DIRECTORY, { body: { action: 'restore-bucket', bucketId } });
  assert.equal(restored.status, 200, JSON.stringify(restored.body));
  assert.deepEqual(restored.body, { bucketId, name: 'doomed', created: 5 });
  const back = await snapshot(server, member, bucketId);
  assert.deepEqual(back.tasks.map((x) => [x.id, x.title, x.status]), tasks.map((x) => [x.id, x.title, x.status]));
  // Its history continues after the numbers it had.
  assert.ok(back.seq > created.seq);
  const history = (await owner.api('GET', party(bucketId, 'history'))).body.changes;
  assert.equal(history.at(-1).seq, created.seq);
  assert.equal((await owner.api('POST', DIRECTORY, { body: { action: 'restore-bucket', bucketId } })).status, 409);
});

test('a retention of 0 days keeps no history and no deleted bucket', async (t) => {
  const server = await startServer({ args: ['--history-days', '0'] });
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'forgetful');
  await createBucket(owner, 'kept');
  const bucketId = await createBucket(owner, 'passing');
  const room = await connect(server, owner, bucketId);
  t.after(() => room.close());
  const task = makeTask({ title: 'Here and gone' });
  await patch(room, [{ op: 'create', task }]);
  // The change itself is stored and served as ever.
  assert.deepEqual((await snapshot(server, owner, bucketId)).tasks.map((x) => x.title), ['Here and gone']);
  assert.deepEqual((await owner.api('GET', party(bucketId, 'history'))).body, { changes: [] });
  const restore = await owner.api('POST', party(bucketId, 'restore'), { body: { at: Date.now() - 1000 } });
  assert.equal(restore.status, 400);
  assert.match(restore.body.error, /before the history kept/);
  assert.equal((await owner.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 200);
  assert.deepEqual((await owner.api('GET', `${DIRECTORY}?deleted`)).body.buckets, []);
});

test('a bucket keeps at most its newest changes when told so, and a moment before them is refused', async (t) => {
  const args = ['--history-max-changes', '2'];
  let server = await startServer({ args });
  const dataDir = server.dataDir;
  const first = await signIn(server.url, 'brief');
  const bucketId = await createBucket(first, 'busy');
  const room = await connect(server, first, bucketId);
  const task = makeTask({ title: 'v1' });
  await patch(room, [{ op: 'create', task }]);
  await sleep(5);
  const early = Date.now();
  await sleep(5);
  for (const [i, title] of ['v2', 'v3', 'v4'].entries()) {
    await patch(room, [{ op: 'update', taskId: task.id, fields: { title, updatedAt: task.updatedAt + i + 1 } }]);
    await sleep(5);
  }
  room.close();
  // The log is pruned when the server starts, and every few minutes after.
  await server.stop({ remove: false });
  server = await startServer({ args, dataDir });
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'brief');
  const { changes } = (await owner.api('GET', party(bucketId, 'history'))).body;
  assert.deepEqual(changes.map((c) => c.seq), [4, 3]);
  const refused = await owner.api('POST', party(bucketId, 'restore'), { body: { at: early } });
  assert.equal(refused.status, 400);
  assert.match(refused.body.error, /before the oldest change kept/);
  const kept = await owner.api('POST', party(bucketId, 'restore'), { body: { at: changes[1].at } });
  assert.equal(kept.status, 200, JSON.stringify(kept.body));
  assert.deepEqual((await snapshot(server, owner, bucketId)).tasks.map((x) => x.title), ['v3']);
});
