import test from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine, taskRecord } from './load.mjs';

const engine = await loadEngine();

const task = (id, pos, fields = {}) =>
  taskRecord({ id, title: `task ${id}`, pos, createdAt: 1741600800000, updatedAt: 1741600800000, ...fields });

function handleOf(tasks) {
  const handle = new engine.TaskListHandle();
  assert.equal(handle.load(JSON.stringify(tasks)), null);
  return handle;
}

test('rows are read by index, normalised, with a key per record', (t) => {
  const stored = [
    task('a', 1000, { tags: ['ops'], priority: 'high', statusChangedAt: 1741600900000 }),
    // A row stored before the token fields existed.
    {
      id: 'b',
      title: 'old row',
      status: 'todo',
      depth: 1,
      pos: 2000,
      parentId: 'a',
      notes: '<p>n</p>',
      createdAt: 1,
      updatedAt: 2,
    },
  ];
  const handle = handleOf(stored);
  t.after(() => handle.delete());
  assert.equal(handle.size(), 2);
  const { key, ...first } = handle.row(0);
  assert.deepEqual(first, stored[0]);
  assert.equal(typeof key, 'number');
  assert.equal(handle.rowKey(0), key);
  // Missing fields read as empty, and an absent status change stays absent.
  const second = handle.row(1);
  assert.deepEqual([second.tags, second.priority, second.dueDate, second.assignee], [[], null, null, null]);
  assert.equal('statusChangedAt' in second, false);
  assert.notEqual(second.key, key);
  assert.equal(handle.row(2), null);
  assert.equal(handle.row(-1), null);
  assert.equal(handle.indexOf('b'), 1);
  assert.equal(handle.indexOf('zz'), -1);
});

test('a list operation replaces the list and only the touched records get new keys', (t) => {
  const handle = handleOf([task('a', 1000), task('b', 2000), task('c', 3000)]);
  t.after(() => handle.delete());
  const keys = [0, 1, 2].map((i) => handle.rowKey(i));
  const version = handle.version();

  assert.deepEqual(handle.runOpAt('indent', 1, 1741601000000), { changed: true, focus: 1 });
  assert.notEqual(handle.version(), version);
  const indented = handle.row(1);
  assert.deepEqual([indented.depth, indented.parentId, indented.updatedAt], [1, 'a', 1741601000000]);
  assert.equal(handle.rowKey(0), keys[0]);
  assert.notEqual(handle.rowKey(1), keys[1]);
  assert.equal(handle.rowKey(2), keys[2]);
  assert.deepEqual([...handle.rowKeys()], [0, 1, 2].map((i) => handle.rowKey(i)));
  assert.ok(handle.rowDepths() instanceof Int32Array);
  assert.deepEqual([...handle.rowDepths()], [0, 1, 0]);

  // No change leaves everything as it was.
  const after = handle.version();
  assert.deepEqual(handle.runOp('indent', 0), { changed: false, focus: 0 });
  assert.equal(handle.version(), after);
  assert.match(handle.runOp('fly', 0).error, /unknown list operation/);

  // A new row gets a fresh UUID from the page's random source and today's time.
  const before = Date.now();
  assert.deepEqual(handle.runOp('insertAfter', 2), { changed: true, focus: 3 });
  const added = handle.row(3);
  assert.match(added.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.ok(added.createdAt >= before && added.createdAt <= Date.now());
  assert.equal(added.pos, 4000);
});

test('the list makes a JSON round trip, and bad JSON leaves it alone', (t) => {
  const tasks = [task('a', 1000, { title: 'é😀 "q"', dueDate: 1741564800000 }), task('b', 1500.5)];
  const handle = handleOf(tasks);
  t.after(() => handle.delete());
  assert.deepEqual(JSON.parse(handle.toJson()), tasks);

  assert.match(handle.load('[{"id":"a"}]'), /^task 0: field "/);
  assert.match(handle.load('{'), /^not JSON/);
  assert.equal(handle.size(), 2);
  assert.deepEqual(JSON.parse(handle.toJson()), tasks);
});

test("a row's title parses into the fields stored beside it", (t) => {
  const handle = handleOf([task('a', 1000, { title: 'Fix login #UI !H @Maya' })]);
  t.after(() => handle.delete());
  const row = handle.row(0);
  const parsed = engine.parseLineAt(row.title, row.updatedAt);
  assert.deepEqual(parsed, { tags: ['ui'], priority: 'high', dueDate: null, assignee: 'maya' });
});
