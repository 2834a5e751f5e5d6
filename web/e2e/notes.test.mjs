// The notes panel in a real Chromium against the real server: hostile notes from another member and
// from an assistant render inert, a longer note from an assistant opens whole and is never saved cut
// down, and the editor keeps its keys to itself.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import {
  addTasks,
  assistantOf,
  createBucket,
  enterSignedIn,
  roomSession,
  shareBucket,
  signInLocally,
  taskRecord,
} from './seed.mjs';

let server;
let browser;
let page;
let logs;
let assistant;
const requested = [];

const task = {
  plain: taskRecord('Plain task'),
  member: taskRecord('Hostile from a member'),
  agent: taskRecord('Hostile from an assistant'),
  long: taskRecord('Long note'),
  code: taskRecord('Code sample'),
};

const HOSTILE_HTML =
  '<p>hi<img src="/x-img" onerror="window.__pwned=1"></p><script>window.__pwned=2</script>' +
  '<p><a href="javascript:window.__pwned=3">js link</a> <a href="data:text/html,<b>x</b>">data link</a> ' +
  '<a href="https://example.org/">good link</a> <a href="vbscript:x">vb link</a></p>' +
  '<pre><code class="language-x&quot; onmouseover=&quot;window.__pwned=4 language-js">code</code></pre>' +
  '<p onclick="window.__pwned=5" style="background:url(/x-style)">styled</p>' +
  '<iframe src="/x-frame"></iframe><svg><script>window.__pwned=6</script></svg>';

async function waitFor(check, what, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await page.waitForTimeout(50);
  }
  assert.fail(`${what} never happened\nconsole:\n${logs.join('\n')}`);
}

const notes = () => page.locator('.rich-notes');

/** Focuses the row titled `title` with a click, as a user would, and leaves its editing mode. */
async function focusRow(title) {
  await page.locator('.task-title-view', { hasText: title }).click();
  const input = page.locator('.task-row-body.focused .task-title-input');
  await waitFor(() => input.evaluate((el) => el === document.activeElement).catch(() => false), 'editing');
  await page.keyboard.press('Escape');
  const focused = page.locator('.task-row-body.focused');
  await waitFor(async () => (await focused.textContent())?.includes(title), title);
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  logs = watchConsole(page);
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));

  const ada = await signInLocally(server, 'ada');
  const eve = await signInLocally(server, 'eve');
  const bucket = await createBucket(server, ada, 'Notes');
  await addTasks(server, ada, bucket, Object.values(task));
  await shareBucket(server, ada, eve, bucket);

  // Another member writes raw HTML into notes through the room.
  const room = await roomSession(server, eve, bucket);
  const now = Date.now();
  room.send({
    type: 'patch',
    changes: [
      { op: 'update', taskId: task.member.id, fields: { notes: HOSTILE_HTML, updatedAt: now } },
      {
        op: 'update',
        taskId: task.code.id,
        fields: {
          notes: '<pre><code class="language-python">def f():\n    return "x"</code></pre>',
          updatedAt: now,
        },
      },
    ],
  });
  // A patch has no answer of its own; an empty batch after it is answered once the patch is in.
  room.send({ type: 'createBatch', tasks: [] });
  await room.next('ack');
  room.close();

  // An assistant writes text that looks like markup, and a note longer than the editor's limit.
  assistant = await assistantOf(server, ada);
  await assistant('update_tasks', {
    updates: [
      {
        taskId: task.agent.id,
        notes:
          '<img src=/x-agent onerror="window.__pwned=7"><script>window.__pwned=8</script> [x](javascript:alert(1))',
      },
      { taskId: task.long.id, notes: 'a'.repeat(12000) },
    ],
  });

  await enterSignedIn(page, server, ada, bucket, 'ada');
  await waitFor(() => page.locator('.task-row-body.focused').isVisible(), 'the bucket opening');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('hostile notes from a member and from an assistant render inert', async () => {
  await focusRow('Hostile from a member');
  await waitFor(async () => (await notes().textContent())?.includes('good link'), 'the notes');
  const shown = await notes().evaluate((root) => ({
    tags: [...root.querySelectorAll('img, script, iframe, svg, style')].map((el) => el.tagName),
    links: [...root.querySelectorAll('a')].map((a) => a.getAttribute('href')),
    handlers: [...root.querySelectorAll('*')].flatMap((el) =>
      [...el.attributes].filter((a) => a.name.startsWith('on') || a.name === 'style').map((a) => a.name),
    ),
    codeClass: root.querySelector('pre code')?.getAttribute('class') ?? null,
    text: root.textContent,
  }));
  assert.deepEqual(shown.tags, []);
  assert.deepEqual(shown.links, ['https://example.org/']);
  assert.deepEqual(shown.handlers, []);
  assert.equal(shown.codeClass, null, 'an unknown language names no class');
  assert.match(shown.text, /js link data link good link vb link/);

  await focusRow('Code sample');
  await waitFor(
    async () => (await notes().locator('pre code').getAttribute('class')) === 'language-python',
    'code',
  );
  assert.ok((await notes().locator('pre code .hljs-keyword').count()) > 0, 'a known language is highlighted');

  await focusRow('Hostile from an assistant');
  await waitFor(
    async () => (await notes().textContent())?.includes('<img src=/x-agent'),
    'the assistant’s text',
  );
  assert.equal(await notes().locator('img, script').count(), 0);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(
    requested.filter((path) => path.startsWith('/x-')),
    [],
    'nothing in a note was fetched',
  );
});

test('a longer note from an assistant opens whole, refuses growth and is never saved cut down', async () => {
  await focusRow('Long note');
  await waitFor(
    async () => (await page.locator('.notes-count').textContent())?.startsWith('12000/10000'),
    'count',
  );
  assert.match(await page.locator('.notes-count').getAttribute('class'), /notes-over/);
  await notes().click();
  await page.keyboard.press('End');
  await page.keyboard.type('b');
  assert.equal((await notes().textContent()).length, 12000, 'typing past the limit is refused');
  await page.keyboard.press('Backspace');
  await waitFor(async () => (await notes().textContent()).length === 11999, 'deleting');
  // The room gets the note one character shorter, not trimmed to the limit.
  await waitFor(async () => {
    const { notesText } = (await assistant('get_task', { taskId: task.long.id })).task;
    return notesText.trim().length === 11999;
  }, 'the shortened note reaching the server');
  await page.keyboard.press('Escape');
});

test('the notes keep their keys: typing, replacements, Escape back to the row', async () => {
  await focusRow('Plain task');
  assert.equal(await notes().count(), 0, 'no column for a task without notes');
  await page.keyboard.press('Control+Enter');
  await waitFor(
    () => notes().evaluate((el) => el.contains(document.activeElement)),
    'the editor taking the focus',
  );
  assert.equal(await notes().locator('[data-placeholder="Add notes for this task..."]').count(), 1);
  // Escape without typing closes the column again and gives the row the keyboard.
  await page.keyboard.press('Escape');
  await waitFor(async () => (await notes().count()) === 0, 'the column closing');
  await waitFor(
    () => page.locator('.task-row-body.focused').evaluate((el) => el.contains(document.activeElement)),
    'the row taking the keyboard',
  );

  await page.keyboard.press('Control+Enter');
  await waitFor(() => notes().evaluate((el) => el.contains(document.activeElement)), 'the editor again');
  await page.keyboard.type('a -> b ? , ');
  await page.keyboard.press('Control+k');
  await page.keyboard.type('done');
  await waitFor(async () => (await notes().textContent()) === 'a → b ? , done', 'typing in the notes');
  assert.equal(await page.getByRole('dialog').count(), 0, 'no shortcut reference, settings or command bar');
  await page.keyboard.press('Escape');
  await waitFor(
    () => page.locator('.task-row-body.focused').evaluate((el) => el.contains(document.activeElement)),
    'the row taking the keyboard',
  );
  assert.equal(await notes().count(), 1, 'the column stays for a task with notes');
  await waitFor(async () => {
    const { notesHtml } = (await assistant('get_task', { taskId: task.plain.id })).task;
    return notesHtml === '<p>a → b ? , done</p>';
  }, 'the note reaching the server');
});
