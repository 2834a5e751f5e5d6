// The task store as the page drives it: a host object stands in for the browser and answers the
// engine's requests through the module's nuboHost… functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine, taskRecord } from './load.mjs';

const engine = await loadEngine();

function fakeHost() {
  const calls = [];
  const timers = new Map();
  let nextHandle = 1;
  const host = {
    calls,
    timers,
    setTimer(delay, id) {
      const handle = nextHandle++;
      timers.set(handle, { delay, id });
      return handle;
    },
    clearTimer: (handle) => timers.delete(handle),
    openSocket: (url, id) => calls.push(['openSocket', url, id]),
    socketSend: (id, text) => calls.push(['socketSend', id, text]),
    socketClose: (id, code) => calls.push(['socketClose', id, code]),
    deviceGet: (key, id) => calls.push(['deviceGet', key, id]),
    // A view into the engine's memory, read at once as the page does.
    deviceSet: (key, value, id) => calls.push(['deviceSet', key, new TextDecoder().decode(value), id]),
    getToken: (id) => calls.push(['getToken', id]),
    watchVisibility: (id) => calls.push(['watchVisibility', id]),
    unwatchVisibility: (id) => calls.push(['unwatchVisibility', id]),
    log: (level, text) => calls.push(['log', level, text]),
  };
  return host;
}

/** Answers every device read asked for so far (and any they lead to) from `values`. */
function answerReads(host, values) {
  const answered = new Set();
  for (let again = true; again; ) {
    again = false;
    for (const call of host.calls) {
      if (call[0] !== 'deviceGet' || answered.has(call[2])) continue;
      answered.add(call[2]);
      again = true;
      const value = values[call[1]];
      engine.nuboHostDeviceRead(call[2], value === undefined ? null : JSON.stringify(value), null);
    }
  }
}

const task = (id, title, status = 'todo') => taskRecord({ id, title, status });

test('a bucket opens from the device copy, connects with a fresh token and acts on its rows', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  let changes = 0;
  store.setOnChange(() => changes++);
  store.init('u1', 'b1');

  answerReads(host, { 'task-cache:b1': [task('a', 'First'), task('b', 'Second')] });
  assert.equal(store.size(), 2);
  assert.equal(store.row(1).title, 'Second');
  assert.ok(changes > 0);

  const ask = host.calls.find((call) => call[0] === 'getToken');
  engine.nuboHostToken(ask[1], 'tok', '');
  const open = host.calls.find((call) => call[0] === 'openSocket');
  assert.match(open[1], /^ws:\/\/127\.0\.0\.1:9\/parties\/bucket-party\/b1\?_pk=.+&token=tok$/);

  const keyBefore = store.rowKey(0);
  assert.equal(store.dispatch('toggleComplete', 1), 'success');
  assert.equal(store.row(1).status, 'complete');
  assert.equal(store.rowKey(0), keyBefore, 'an untouched record keeps its key');
  assert.equal(store.dispatch('focusUp', 0), null);

  store.teardown();
  assert.ok(host.calls.some((call) => call[0] === 'socketClose' && call[1] === open[2]));
  // A late answer for the closed socket is dropped.
  engine.nuboHostSocketEvent(open[2], 'message', '{}', 0);
});

test('long texts may come as UTF-8 bytes, from the device and from the room', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  store.init('u1', 'b1');
  const bytes = (value) => new TextEncoder().encode(JSON.stringify(value));
  const read = host.calls.find((call) => call[0] === 'deviceGet' && call[1] === 'task-cache:b1');
  engine.nuboHostDeviceRead(read[2], bytes([task('a', 'Café 😀')]), null);
  answerReads(host, {}); // no unsent changes kept
  assert.equal(store.row(0).title, 'Café 😀');

  engine.nuboHostToken(host.calls.find((call) => call[0] === 'getToken')[1], 'tok', '');
  const socket = host.calls.find((call) => call[0] === 'openSocket')[2];
  engine.nuboHostSocketEvent(socket, 'open', '', 0);
  const snapshot = { type: 'snapshot', tasks: [task('a', 'Ünïcode ✓')], seq: 1 };
  engine.nuboHostSocketEvent(socket, 'message', bytes(snapshot), 0);
  assert.equal(store.row(0).title, 'Ünïcode ✓');
  // The device copy goes back out as bytes too, and reads as the list.
  for (let round = 0; round < 3; round++) {
    for (const [handle, timer] of [...host.timers]) {
      host.timers.delete(handle);
      engine.nuboHostTimerFired(timer.id);
    }
  }
  const written = host.calls.findLast((call) => call[0] === 'deviceSet' && call[1] === 'task-cache:b1');
  assert.ok(written, 'the device copy was written');
  assert.deepEqual(
    JSON.parse(written[2]).map((record) => record.title),
    ['Ünïcode ✓'],
  );
  store.teardown();
});

test('timers fire once through the page and cleared ones never', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  store.init('u1', 'b1');
  answerReads(host, { 'task-cache:b1': [task('a', '')] });
  store.updateTitle(0, 'typed');
  const pending = [...host.timers.values()];
  assert.ok(pending.some((timer) => timer.delay === 500), 'the typed title waits its quiet period');
  for (const timer of pending) engine.nuboHostTimerFired(timer.id);
  for (const timer of pending) engine.nuboHostTimerFired(timer.id);
  assert.equal(store.row(0).title, 'typed');
  store.teardown();
});

/** Opens bucket `bucket` with an empty device copy and a connected room; answers the socket's id. */
function openRoom(host, store, bucket) {
  store.init('u1', bucket);
  answerReads(host, {});
  const ask = host.calls.findLast((call) => call[0] === 'getToken');
  engine.nuboHostToken(ask[1], 'tok', '');
  const socket = host.calls.findLast((call) => call[0] === 'openSocket')[2];
  engine.nuboHostSocketEvent(socket, 'open', '', 0);
  return socket;
}

const sent = (host, socket) =>
  host.calls
    .filter((call) => call[0] === 'socketSend' && call[1] === socket)
    .map((call) => JSON.parse(call[2]));

test('the room snapshot fills the store and edits go out as room messages', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  const socket = openRoom(host, store, 'b1');
  assert.equal(store.isLoading(), true, 'no device copy: waiting for the room');

  const tasks = [task('a', 'First'), { ...task('b', 'Second'), pos: 2000 }];
  const snapshot = { type: 'snapshot', tasks, seq: 3 };
  engine.nuboHostSocketEvent(socket, 'message', JSON.stringify(snapshot), 0);
  assert.equal(store.isLoading(), false);
  assert.equal(store.bucketId(), 'b1');
  assert.deepEqual([store.row(0).title, store.row(1).title], ['First', 'Second']);

  store.commitParsedTitle(1, 'Second #ops');
  assert.equal(store.dispatch('toggleComplete', 0), 'success');
  const [field, patch] = sent(host, socket);
  assert.equal(field.type, 'updateField');
  assert.equal(field.taskId, 'b');
  assert.deepEqual(field.fields.tags, ['ops']);
  assert.equal(patch.type, 'patch');
  assert.deepEqual(patch.changes[0].fields.status, 'complete');

  // Another member's change comes in as a patch from another connection.
  const theirs = { op: 'update', taskId: 'a', fields: { title: 'Renamed', updatedAt: 9 } };
  const patchText = JSON.stringify({ type: 'patch', changes: [theirs], seq: 4, origin: 'x' });
  engine.nuboHostSocketEvent(socket, 'message', patchText, 0);
  assert.equal(store.row(0).title, 'Renamed');
  assert.equal(store.focusChangedByOthers(), false, 'a rename leaves the focus where it was');

  // The page's edits name their task, and a refusal reaches the page, not only the console.
  const refusals = [];
  store.setOnRefused((reason) => refusals.push(reason));
  store.updateTitleOf('a', 'Typed');
  store.commitTitleOf('b', 'Second #ops #more');
  assert.deepEqual([store.row(0).title, store.row(1).tags], ['Typed', ['ops', 'more']]);

  // Their deleting the focused task hands the focus to its neighbour, by their doing.
  store.setFocusedIndex(1);
  const removal = { type: 'patch', changes: [{ op: 'delete', taskId: 'b' }], seq: 5, origin: 'x' };
  engine.nuboHostSocketEvent(socket, 'message', JSON.stringify(removal), 0);
  assert.deepEqual([store.size(), store.focusedIndex(), store.focusChangedByOthers()], [1, 0, true]);
  const refusal = JSON.stringify({ type: 'error', message: 'title is too long' });
  engine.nuboHostSocketEvent(socket, 'message', refusal, 0);
  assert.deepEqual(refusals, ['title is too long']);
  store.teardown();
});

test('suggested next tasks reach subscribers until they stop listening', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  assert.equal(store.onNextResponse(() => {}), null, 'no bucket open');
  const socket = openRoom(host, store, 'b2');
  let items = null;
  const id = store.onNextResponse((next) => {
    items = next;
  });
  store.requestNext();
  assert.deepEqual(sent(host, socket).at(-1), { type: 'next' });
  const item = { taskId: 'a', title: 'Ship', status: 'todo', dueDate: null };
  engine.nuboHostSocketEvent(socket, 'message', JSON.stringify({ type: 'next', items: [item] }), 0);
  assert.deepEqual(items, [item]);
  store.offNextResponse(id);
  items = null;
  engine.nuboHostSocketEvent(socket, 'message', JSON.stringify({ type: 'next', items: [] }), 0);
  assert.equal(items, null);
  store.teardown();
  store.delete();
});

test('a search session follows the open bucket of the store it is handed', () => {
  const host = fakeHost();
  const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
  const session = new engine.SearchSession();
  store.init('u1', 'b3');
  answerReads(host, { 'task-cache:b3': [task('a', 'Deploy API'), task('b', 'Write notes')] });
  assert.equal(session.setTasks(store), true);
  assert.deepEqual(
    session.search('deplo').results.map((r) => r.id),
    ['a'],
  );
  // The store moves on; handing it again searches its new list.
  store.dispatch('forceDelete', 0);
  session.setTasks(store);
  assert.equal(session.search('deplo').totalCount, 0);
  assert.deepEqual(
    session.search('notes').results,
    [{ id: 'b', index: 0 }],
  );
  session.delete();
  store.teardown();
  store.delete();
});
