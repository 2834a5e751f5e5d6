import test from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine, taskRecord } from './load.mjs';

const engine = await loadEngine();
process.env.TZ = 'Europe/Berlin';
const now = new Date(2025, 2, 10, 11).getTime(); // Monday 10 March 2025
const day = (offset) => new Date(2025, 2, 10 + offset).getTime();

const task = (id, title, fields = {}) =>
  taskRecord({ id, title, status: 'todo', pos: 0, createdAt: now, updatedAt: now, ...fields });

const tasks = [
  task('deploy', 'Deploy API #ops !high', { tags: ['ops'], priority: 'high', dueDate: day(0) }),
  task('fix', 'Fix login page #ui !h', { tags: ['ui'], priority: 'high', dueDate: day(-1) }),
  task('rate', 'Login rate limiting', { dueDate: day(-2) }),
  task('notes', 'Write release notes', { dueDate: day(4), status: 'complete' }),
  task('cafe', 'Café with Søren 🚀'),
];
const invites = [
  { id: 'i1', bucketName: 'Team', fromUsername: 'ana', createdAt: 1 },
  { id: 'i2', bucketName: 'Home', fromUsername: 'bo', createdAt: 2 },
];

function sessionOver(list) {
  const handle = new engine.TaskListHandle();
  assert.equal(handle.load(JSON.stringify(list.map((t, i) => ({ ...t, pos: 1000 * (i + 1) })))), null);
  const session = new engine.SearchSession();
  assert.equal(session.setTasks(handle), true);
  return { handle, session };
}

test('the page searches the list a task-list handle holds', (t) => {
  const { handle, session } = sessionOver(tasks);
  t.after(() => {
    session.delete();
    handle.delete();
  });
  const ids = (query) => session.searchAt(query, now).results.map((r) => r.id);
  assert.deepEqual(ids('deploi'), ['deploy']);
  assert.deepEqual(ids('#ui !h login'), ['fix']);
  assert.deepEqual(ids('/overdue /today'), ['deploy', 'fix', 'rate']);
  assert.deepEqual(ids('/fri'), ['notes']);
  assert.deepEqual(ids('cafe'), ['cafe']);
  // The shorter title ranks first.
  assert.deepEqual(session.searchAt('login', now).results, [
    { id: 'rate', index: 2 },
    { id: 'fix', index: 1 },
  ]);
  assert.deepEqual(session.searchAt('  ', now), { results: [], totalCount: 0 });
  assert.equal(session.searchAt('!x', now).totalCount, 5);

  // The handle's list moves on; the session follows it when handed the list again.
  handle.runOpAt('statusForward', 1, now);
  session.setTasks(handle);
  assert.deepEqual(ids('/overdue'), ['fix', 'rate']);
  assert.equal(session.setTasks({}), false);
});

test('suggestion lists and summaries cross the boundary', (t) => {
  const { handle, session } = sessionOver(tasks);
  t.after(() => {
    session.delete();
    handle.delete();
  });
  assert.deepEqual(session.forYouAt(invites, now), {
    items: [
      { kind: 'overdue', id: 'rate', index: 2, age: '2d' },
      { kind: 'overdue', id: 'fix', index: 1, age: '1d' },
      { kind: 'invite', invite: invites[0] },
    ],
    moreCount: 1,
  });
  const groups = session.inboxGroupsAt(invites, false, true, now);
  assert.deepEqual(
    [groups.overdue.items.length, groups.overdue.total, groups.invites.items.length, groups.invites.hiddenCount],
    [2, 2, 2, 0],
  );
  assert.deepEqual(session.nextSummaryAt(now), { total: 4, overdue: 2 });
  assert.deepEqual(session.inboxSummaryAt(invites, now), { total: 4, overdue: 2, invites: 2 });
  // Garbage in the invite list is skipped rather than failing the list.
  assert.equal(session.inboxSummaryAt([null, 3, invites[0]], now).invites, 1);
  assert.deepEqual(engine.parseQuery('#UI !med /fri ship it'), {
    freeText: 'ship it',
    tags: ['ui'],
    priorities: ['medium'],
    dateFilters: ['fri'],
  });
});

test('a JSON list keeps the records that did not change, and the fingerprint follows the fields it covers', (t) => {
  const session = new engine.SearchSession();
  t.after(() => session.delete());
  assert.equal(session.loadTasksJson(JSON.stringify(tasks)), null);
  assert.equal(session.searchAt('rate', now).totalCount, 1);
  const before = session.fingerprint();
  const renamed = tasks.map((x) => (x.id === 'rate' ? { ...x, title: 'Quota limits' } : x));
  assert.equal(session.loadTasksJson(JSON.stringify(renamed)), null);
  assert.equal(session.searchAt('rate', now).totalCount, 0);
  assert.equal(session.searchAt('quota', now).totalCount, 1);
  assert.equal(session.fingerprint(), before);
  const started = renamed.map((x) => (x.id === 'rate' ? { ...x, status: 'in_progress' } : x));
  session.loadTasksJson(JSON.stringify(started));
  assert.notEqual(session.fingerprint(), before);
  assert.match(session.loadTasksJson('[{"id": 1}]'), /./);
  assert.equal(session.size(), 5);
});

test('a jump finds its task by id, and tag completions list each tag once, sorted', (t) => {
  const { handle, session } = sessionOver([
    ...tasks,
    task('more', 'More ops #ops #backend', { tags: ['ops', 'backend'] }),
  ]);
  t.after(() => {
    session.delete();
    handle.delete();
  });
  assert.equal(session.indexOf('cafe'), 4);
  assert.equal(session.indexOf('gone'), -1);
  assert.deepEqual(session.distinctTags(), ['backend', 'ops', 'ui']);
  handle.runOpAt('forceDelete', 5, now);
  session.setTasks(handle);
  assert.deepEqual(session.distinctTags(), ['ops', 'ui']);
});
