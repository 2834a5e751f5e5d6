// The /mcp endpoint driven by the official MCP client, and by hand where the client would not go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer, signIn, createBucket, share, RoomClient, DIRECTORY } from './harness.mjs';

const TOKENS = `${DIRECTORY}/tokens`;

async function agentToken(user) {
  const { status, body } = await user.api('POST', TOKENS);
  assert.equal(status, 200);
  return body.token;
}

async function connect(url, token) {
  const client = new Client({ name: 'nubo-tests', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${url}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return { client, transport };
}

/** One raw JSON-RPC POST; resolves to { status, body, headers }. */
async function rpc(url, token, message, headers = {}) {
  const response = await fetch(`${url}/mcp`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: typeof message === 'string' ? message : JSON.stringify(message),
  });
  const text = await response.text();
  let body = text;
  try {
    body = JSON.parse(text);
  } catch {
    // empty or not JSON
  }
  return { status: response.status, body, headers: response.headers };
}

/** The structured content of a successful tool call. */
async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(!result.isError, `${name} failed: ${JSON.stringify(result.content)}`);
  assert.equal(result.content[0].type, 'text');
  assert.ok(result.content[0].text.length > 0);
  return result.structuredContent;
}

function ddmmyyyy(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getDate())}-${pad(date.getMonth() + 1)}-${date.getFullYear()}`;
}

test('protocol', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const user = await signIn(server.url, 'ada');
  const token = await agentToken(user);

  await t.test('the official client connects at the newest version and lists the tools', async () => {
    const { client, transport } = await connect(server.url, token);
    t.after(() => client.close());
    assert.equal(transport.protocolVersion, '2025-11-25');
    assert.equal(client.getServerVersion().name, 'nubo');
    assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
    await client.ping();

    const { tools } = await client.listTools();
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    assert.deepEqual(Object.keys(byName).sort(), [
      'add_tasks', 'delete_tasks', 'find_tasks', 'get_task', 'list_buckets', 'move_task', 'next_tasks', 'update_tasks',
    ]);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.outputSchema.type, 'object', tool.name);
      assert.equal(tool.annotations.openWorldHint, false, tool.name);
    }
    const hints = (name) => [byName[name].annotations.readOnlyHint, byName[name].annotations.destructiveHint];
    assert.deepEqual(hints('find_tasks'), [true, false]);
    assert.deepEqual(hints('add_tasks'), [false, false]);
    assert.deepEqual(hints('delete_tasks'), [false, true]);
  });

  await t.test('initialize negotiates each supported version and offers the newest otherwise', async () => {
    const cases = [
      ['2025-11-25', '2025-11-25'],
      ['2025-06-18', '2025-06-18'],
      ['2025-03-26', '2025-03-26'],
      ['2024-11-05', '2025-11-25'],
    ];
    for (const [asked, answered] of cases) {
      const { status, body, headers } = await rpc(server.url, token, {
        jsonrpc: '2.0',
        id: asked,
        method: 'initialize',
        params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'raw', version: '0' } },
      });
      assert.equal(status, 200);
      assert.match(headers.get('content-type'), /^application\/json/);
      assert.equal(body.id, asked);
      assert.equal(body.result.protocolVersion, answered, asked);
    }
  });

  await t.test('transport rules', async () => {
    const initialized = await rpc(server.url, token, { jsonrpc: '2.0', method: 'notifications/initialized' });
    assert.equal(initialized.status, 202);
    assert.equal(initialized.body, '');

    for (const method of ['GET', 'DELETE']) {
      const response = await fetch(`${server.url}/mcp`, { method, headers: { Authorization: `Bearer ${token}` } });
      assert.equal(response.status, 405, method);
    }

    const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
    // No header means the oldest version, which is spoken; an unknown one is refused.
    assert.equal((await rpc(server.url, token, ping)).status, 200);
    assert.equal((await rpc(server.url, token, ping, { 'MCP-Protocol-Version': '2025-06-18' })).status, 200);
    assert.equal((await rpc(server.url, token, ping, { 'MCP-Protocol-Version': '2031-01-01' })).status, 400);

    // The answer is JSON: a client that will not take it is told so; one that sends no Accept gets it.
    assert.equal((await rpc(server.url, token, ping, { Accept: 'text/event-stream' })).status, 406);
    assert.equal((await rpc(server.url, token, ping, { Accept: 'text/html, application/*;q=0.5' })).status, 200);

    assert.equal((await rpc(server.url, token, ping, { Origin: 'https://evil.example' })).status, 403);
    assert.equal((await rpc(server.url, token, ping, { Origin: server.url })).status, 200);

    const errors = [
      ['{"jsonrpc":"2.0","id":1,', 400, -32700],
      [[ping], 400, -32600],
      [{ jsonrpc: '1.0', id: 2, method: 'ping' }, 400, -32600],
      [{ jsonrpc: '2.0', id: 3, method: 'resources/list' }, 200, -32601],
      [{ jsonrpc: '2.0', id: 4, method: 'tools/call', params: {} }, 200, -32602],
    ];
    for (const [message, status, code] of errors) {
      const response = await rpc(server.url, token, message);
      assert.equal(response.status, status, JSON.stringify(message));
      assert.equal(response.body.error.code, code, JSON.stringify(message));
    }
  });

  await t.test('OAuth probes get a JSON 404', async () => {
    for (const path of ['/.well-known/oauth-protected-resource', '/.well-known/oauth-authorization-server/mcp']) {
      const response = await fetch(server.url + path);
      assert.equal(response.status, 404, path);
      assert.ok((await response.json()).error, path);
    }
  });
});

test('agent tokens', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const user = await signIn(server.url, 'grace');
  const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };

  await t.test('a call records its use', async () => {
    const token = await agentToken(user);
    assert.equal((await user.api('GET', TOKENS)).body.lastUsed, null);
    assert.equal((await rpc(server.url, token, ping)).status, 200);
    assert.equal(typeof (await user.api('GET', TOKENS)).body.lastUsed, 'number');
  });

  await t.test('missing, sign-in, rotated-away and revoked tokens are refused', async () => {
    const old = await agentToken(user);
    const current = await agentToken(user);
    const missing = await rpc(server.url, null, ping);
    assert.equal(missing.status, 401);
    assert.match(missing.headers.get('www-authenticate'), /^Bearer/);
    for (const bad of [old, user.idToken, 'nubo_' + 'x'.repeat(32)]) {
      const response = await rpc(server.url, bad, ping);
      assert.equal(response.status, 401);
      assert.match(response.headers.get('www-authenticate'), /error="invalid_token"/);
    }
    assert.equal((await rpc(server.url, current, ping)).status, 200);

    await user.api('DELETE', TOKENS);
    const revoked = await rpc(server.url, current, ping);
    assert.equal(revoked.status, 401);
    assert.match(revoked.headers.get('www-authenticate'), /error="invalid_token"/);
    // The official client surfaces the refusal instead of hanging or retrying.
    await assert.rejects(connect(server.url, current));
  });
});

test('tools', async (t) => {
  const server = await startServer();
  t.after(() => server.stop({ remove: false }));
  const user = await signIn(server.url, 'linus');
  const other = await signIn(server.url, 'mallory');
  const home = await createBucket(user, 'home');
  const work = await createBucket(user, 'work');
  const foreign = await createBucket(other, 'theirs');
  const { client } = await connect(server.url, await agentToken(user));
  t.after(() => client.close());
  await client.listTools(); // lets the client check structured content against the output schemas

  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);

  let launch;
  await t.test('add tasks parses tokens and places them in the tree', async () => {
    const { buckets } = await call(client, 'list_buckets', {});
    assert.deepEqual(buckets.map((b) => [b.name, b.taskCount]).sort(), [['home', 0], ['work', 0]]);

    const added = await call(client, 'add_tasks', {
      bucketId: work,
      tasks: [
        { text: 'Launch #release !high' },
        { text: '  Write notes #Docs #docs @Ada /tomorrow  ', notes: 'First line\n<b>not bold</b>' },
      ],
    });
    [launch] = added.tasks;
    const [notes] = added.tasks.slice(1);
    assert.deepEqual([launch.tags, launch.priority, launch.status], [['release'], 'high', 'draft']);
    assert.equal(notes.title, `Write notes #Docs #docs @Ada /${ddmmyyyy(tomorrow)}`);
    assert.deepEqual([notes.tags, notes.assignee, notes.dueDate], [['docs'], 'ada', ddmmyyyy(tomorrow)]);

    const children = await call(client, 'add_tasks', {
      tasks: [
        { text: 'Build', parentId: launch.id, status: 'todo' },
        { text: 'Test #release', parentId: launch.id },
        { text: 'Ship !h', parentId: launch.id },
      ],
    });
    assert.deepEqual(children.tasks.map((task) => [task.bucketId, task.ancestors]), [
      [work, ['Launch #release !high']],
      [work, ['Launch #release !high']],
      [work, ['Launch #release !high']],
    ]);
    // Several tasks after one sibling keep the order they were given in.
    const [build] = children.tasks;
    await call(client, 'add_tasks', { tasks: [{ text: 'Build a' , afterId: build.id }, { text: 'Build b', afterId: build.id }] });
    const all = await call(client, 'find_tasks', { bucketId: work });
    assert.deepEqual(all.tasks.map((task) => task.title), [
      'Launch #release !high', 'Build', 'Build a', 'Build b', 'Test #release', 'Ship !h',
      `Write notes #Docs #docs @Ada /${ddmmyyyy(tomorrow)}`,
    ]);

    const got = await call(client, 'get_task', { taskId: notes.id });
    assert.equal(got.task.notesHtml, '<p>First line</p><p>&lt;b&gt;not bold&lt;/b&gt;</p>');
    assert.equal(got.task.notesText, 'First line\n<b>not bold</b>');
  });

  await t.test("relative dates resolve in the zone the user's page reported", async () => {
    // Kiritimati (UTC+14) and Pago Pago (UTC-11) are always on different days, so whichever zone the
    // server runs in, at most one of them can match by chance.
    const dateIn = (timeZone) => {
      const parts = new Intl.DateTimeFormat('en-GB', { timeZone, day: '2-digit', month: '2-digit', year: 'numeric' })
        .formatToParts(new Date());
      const part = (type) => parts.find((p) => p.type === type).value;
      return `${part('day')}-${part('month')}-${part('year')}`;
    };
    for (const timeZone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
      assert.equal((await user.api('PATCH', '/users/me/profile', { body: { timeZone } })).status, 204);
      const { tasks } = await call(client, 'add_tasks', { bucketId: work, tasks: [{ text: `Call home /today` }] });
      assert.equal(tasks[0].dueDate, dateIn(timeZone), timeZone);
      await call(client, 'delete_tasks', { taskIds: [tasks[0].id] });
    }
    const profile = await user.api('GET', '/users/me/profile');
    assert.equal(profile.body.timeZone, 'Pacific/Pago_Pago');
    for (const timeZone of ['Mars/Olympus_Mons', '../../etc/localtime', 42]) {
      assert.equal((await user.api('PATCH', '/users/me/profile', { body: { timeZone } })).status, 400, String(timeZone));
    }
    assert.equal((await user.api('GET', '/users/me/profile')).body.timeZone, 'Pacific/Pago_Pago');
    // The cases after this one count days as this process does; left at Pago Pago they would see another
    // "tomorrow" for half of every day.
    const ownZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    assert.equal((await user.api('PATCH', '/users/me/profile', { body: { timeZone: ownZone } })).status, 204);
  });

  await t.test('find tasks by tag, priority, date, words and status, across buckets and in pages', async () => {
    await call(client, 'add_tasks', { bucketId: home, tasks: [{ text: 'Buy milk #errand !low' }, { text: 'Fix the release bike #errand' }] });
    const titles = async (args) => (await call(client, 'find_tasks', args)).tasks.map((task) => task.title);
    assert.deepEqual(await titles({ query: '#release' }), ['Launch #release !high', 'Test #release']);
    assert.deepEqual(await titles({ query: '#release !h' }), ['Launch #release !high']);
    assert.deepEqual(await titles({ query: '!high' }), ['Launch #release !high', 'Ship !h']);
    assert.deepEqual(await titles({ query: '/tomorrow' }), [`Write notes #Docs #docs @Ada /${ddmmyyyy(tomorrow)}`]);
    assert.deepEqual(await titles({ query: 'bke', bucketId: home }), ['Fix the release bike #errand']);
    assert.deepEqual(await titles({ query: '#errand', statuses: ['todo'] }), []);
    // Build was added as todo while it was Launch's only child, so Launch took its status.
    assert.deepEqual(await titles({ statuses: ['todo'] }), ['Launch #release !high', 'Build']);

    const first = await call(client, 'find_tasks', { limit: 4 });
    assert.equal(first.totalCount, 9);
    const second = await call(client, 'find_tasks', { limit: 4, cursor: first.nextCursor });
    const third = await call(client, 'find_tasks', { limit: 4, cursor: second.nextCursor });
    assert.equal(third.nextCursor, null);
    const ids = [...first.tasks, ...second.tasks, ...third.tasks].map((task) => task.id);
    assert.equal(new Set(ids).size, 9);
  });

  await t.test('a status change carries up to the parent, and next_tasks ranks what is open', async () => {
    const children = (await call(client, 'find_tasks', { bucketId: work })).tasks.filter((task) => task.ancestors.length === 1);
    assert.equal(children.length, 5);
    const first = await call(client, 'update_tasks', {
      updates: children.slice(0, 4).map((task) => ({ taskId: task.id, status: 'complete' })),
    });
    assert.deepEqual(first.alsoChanged, []);
    const last = await call(client, 'update_tasks', {
      updates: [{ taskId: children[4].id, status: 'complete', title: 'Ship it !low #done', notes: null }],
    });
    assert.deepEqual(last.tasks.map((task) => [task.title, task.priority, task.tags]), [['Ship it !low #done', 'low', ['done']]]);
    assert.deepEqual(last.alsoChanged.map((task) => [task.id, task.status]), [[launch.id, 'complete']]);

    const next = await call(client, 'next_tasks', { bucketId: work });
    assert.deepEqual(next.tasks.map((task) => task.title), [`Write notes #Docs #docs @Ada /${ddmmyyyy(tomorrow)}`]);
  });

  await t.test('move a subtree and delete with subtasks', async () => {
    const [build] = (await call(client, 'find_tasks', { bucketId: work, query: 'Build' })).tasks.filter((task) => task.title === 'Build');
    const writeNotes = (await call(client, 'find_tasks', { bucketId: work, query: '#docs' })).tasks[0];
    const moved = await call(client, 'move_task', { taskId: build.id, parentId: writeNotes.id });
    assert.deepEqual([moved.movedCount, moved.task.ancestors], [1, [writeNotes.title]]);
    const moveFirst = await call(client, 'move_task', { taskId: writeNotes.id, parentId: null, afterId: null });
    assert.equal(moveFirst.movedCount, 2);
    const order = (await call(client, 'find_tasks', { bucketId: work })).tasks.map((task) => [task.title, task.ancestors.length]);
    assert.deepEqual(order.slice(0, 3), [[writeNotes.title, 0], ['Build', 1], ['Launch #release !high', 0]]);
    // afterId null on its own, as the schema allows: the first place at the top level.
    const launchFirst = await call(client, 'move_task', { taskId: launch.id, afterId: null });
    assert.equal(launchFirst.task.id, launch.id);
    const reordered = (await call(client, 'find_tasks', { bucketId: work })).tasks.map((task) => task.title);
    assert.equal(reordered[0], 'Launch #release !high');
    assert.equal(reordered.indexOf(writeNotes.title), launchFirst.movedCount);

    const deleted = await call(client, 'delete_tasks', { taskIds: [writeNotes.id, build.id] });
    assert.deepEqual(deleted.deletedIds.sort(), [writeNotes.id, build.id].sort());
    assert.equal((await call(client, 'find_tasks', { bucketId: work })).totalCount, 5);
  });

  await t.test('mistakes are tool errors that say how to fix the call', async () => {
    const failures = [
      ['add_tasks', { tasks: [{ text: 'no bucket named' }] }, /bucketId/],
      ['add_tasks', { bucketId: work, tasks: 'Buy milk' }, /non-empty array/],
      ['add_tasks', { bucketId: work, tasks: Array.from({ length: 51 }, () => ({ text: 'x' })) }, /at most 50/],
      ['add_tasks', { bucketId: work, tasks: [{ text: 'x'.repeat(2001) }] }, /at most 2000/],
      ['add_tasks', { bucketId: work, tasks: [{ text: 'two\nlines' }] }, /single line/],
      ['add_tasks', { bucketId: work, tasks: [{ text: 'x', colour: 'red' }] }, /unknown field "colour"/],
      ['add_tasks', { bucketId: foreign, tasks: [{ text: 'sneak in' }] }, /list_buckets/],
      ['update_tasks', { updates: [{ taskId: launch.id, status: 'done' }] }, /one of draft, todo/],
      ['get_task', { taskId: '00000000-0000-4000-8000-000000000000' }, /find_tasks/],
      ['move_task', { taskId: launch.id }, /where to move/],
      ['find_tasks', { limit: 0 }, /limit/],
      ['find_tasks', { limit: 2.5 }, /limit/],
      ['find_tasks', { limit: 1e300 }, /limit/],
      ['find_tasks', { limit: -1e300 }, /limit/],
      ['find_tasks', { cursor: 'abc' }, /cursor/],
    ];
    for (const [name, args, message] of failures) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args).slice(0, 80)}`);
      assert.match(result.content[0].text, message);
    }
    // A failed batch changes nothing, not even its valid part.
    await client.callTool({ name: 'add_tasks', arguments: { bucketId: work, tasks: [{ text: 'valid' }, { text: 5 }] } });
    assert.equal((await call(client, 'find_tasks', { bucketId: work, query: 'valid' })).totalCount, 0);

    const launchChildren = (await call(client, 'find_tasks', { bucketId: work })).tasks.filter((task) => task.ancestors.length);
    const moveIntoOwn = await client.callTool({ name: 'move_task', arguments: { taskId: launch.id, parentId: launchChildren[0].id } });
    assert.equal(moveIntoOwn.isError, true);
    const everything = (await call(client, 'find_tasks', { bucketId: home })).tasks.map((task) => task.id);
    const emptying = await client.callTool({ name: 'delete_tasks', arguments: { taskIds: everything } });
    assert.equal(emptying.isError, true);
    assert.match(emptying.content[0].text, /at least one/);

    await assert.rejects(client.callTool({ name: 'drop_database', arguments: {} }), (error) => error.code === -32602);
  });

  await t.test('changes are stored', async () => {
    await server.stop({ remove: false });
    const again = await startServer({ dataDir: server.dataDir });
    t.after(() => again.stop());
    const { client: later } = await connect(again.url, await agentToken(await signIn(again.url, 'linus')));
    t.after(() => later.close());
    assert.equal((await call(later, 'find_tasks', { bucketId: work })).totalCount, 5);
  });
});

test('a change through /mcp reaches an open room as a patch', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'owner');
  const teammate = await signIn(server.url, 'teammate');
  const bucketId = await createBucket(owner, 'shared');
  await share(owner, teammate, bucketId);
  const room = new RoomClient(server.url, bucketId, teammate.idToken);
  t.after(() => room.close());
  try {
    await room.opened;
  } catch (error) {
    t.skip(`this server has no live rooms (${error.message})`);
    return;
  }
  await room.nth('snapshot');
  const { client } = await connect(server.url, await agentToken(owner));
  t.after(() => client.close());
  const { tasks } = await call(client, 'add_tasks', { bucketId, tasks: [{ text: 'From the assistant #ai' }] });
  const patch = await room.nth('patch');
  assert.deepEqual(patch.changes.map((change) => [change.op, change.task.id, change.task.tags]), [['create', tasks[0].id, ['ai']]]);
});
