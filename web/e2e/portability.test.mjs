// Outlines in and out through the page, in a real Chromium against the real server: an indented outline
// pasted into a row becomes a subtree that a second page receives and one undo takes back; a single line
// stays a paste into the title; an outline past the limits is refused on screen; and the command bar
// exports the bucket as a file and imports a file into a new bucket after a preview.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { addTasks, createBucket, enterSignedIn, signInLocally, taskRecord } from './seed.mjs';
import { focusedRow, rows, signIn, titles, waitForRows } from './rows.mjs';

let server;
let browser;
let page;
let second;
let logs;

/** Puts `text` on the clipboard and pastes it where the keyboard is, as Ctrl+V does. */
async function paste(target, text) {
  await target.evaluate((value) => navigator.clipboard.writeText(value), text);
  await target.keyboard.press('Control+V');
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  page = await browser.context.newPage();
  logs = watchConsole(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a pasted outline is a subtree below the row, live on a second page, and one undo takes it back', async () => {
  const start = await signIn(page, server.url, 'pia');
  second = await browser.context.newPage();
  await second.goto(`${server.url}/app`);
  await waitForRows(second, (r) => r.length === start.length, { logs });

  await page.keyboard.type('Trip');
  await paste(page, 'Pack\n\tPassport\n\tTickets\nBook hotel\n');
  const pasted = await waitForRows(page, (r) => r.length === start.length + 4, { logs });
  assert.deepEqual(
    pasted.slice(-5).map((r) => [r.text, r.level]),
    [
      ['Trip', 1],
      ['Pack', 1],
      ['Passport', 2],
      ['Tickets', 2],
      ['Book hotel', 1],
    ],
  );
  // The keyboard is where the pasted text ends, ready to go on from there.
  assert.equal(focusedRow(pasted).text, 'Book hotel');
  assert.ok(focusedRow(pasted).keyboard && !focusedRow(pasted).editing);

  const seen = await waitForRows(second, (r) => r.length === start.length + 4, { logs });
  assert.deepEqual(titles(seen).slice(-5), ['Trip', 'Pack', 'Passport', 'Tickets', 'Book hotel']);

  await page.keyboard.press('Control+Z');
  const undone = await waitForRows(page, (r) => r.length === start.length, { logs });
  assert.equal(undone.at(-1).text, 'Trip');
  await waitForRows(second, (r) => r.length === start.length && r.at(-1).text === 'Trip', { logs });
});

test('an outline past the limits is refused on screen, and a single line pastes into the title', async () => {
  // After the undo the keyboard is on the row body, not in a text field: a paste reaches the row there too.
  const before = await waitForRows(page, (r) => focusedRow(r)?.text === 'Trip' && focusedRow(r).keyboard, {
    logs,
  });
  assert.equal(focusedRow(before).editing, false);
  await paste(page, `Short\n${'x'.repeat(11000)}`);
  await page
    .getByRole('status')
    .getByText(/at most 10,240 bytes.*Nothing was pasted/)
    .waitFor();
  const refused = await waitForRows(page, (r) => r.length === before.length, { logs });
  assert.equal(focusedRow(refused).text, 'Trip');

  await page.keyboard.press('e');
  await waitForRows(page, (r) => focusedRow(r)?.editing, { logs });
  await page.keyboard.press('End');
  await paste(page, ' to Lisbon\n');
  await waitForRows(page, (r) => focusedRow(r)?.text === 'Trip to Lisbon' && r.length === before.length, {
    logs,
  });
  await page.keyboard.press('Escape');
});

/** Runs a command of the command bar by typing it. */
async function runCommand(name) {
  await page.keyboard.press('Control+k');
  const query = page.getByPlaceholder('Search tasks, type > for commands…');
  await query.waitFor();
  await query.fill(`>${name}`);
  await page.keyboard.press('Enter');
}

test('the command bar exports the bucket as a file named after it', async () => {
  await runCommand('export');
  const dialog = page.getByRole('dialog', { name: 'Export bucket' });
  await dialog.getByLabel('Markdown').check();
  const download = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Export' }).click();
  const file = await download;
  assert.equal(file.suggestedFilename(), 'tasks.md');
  const text = await readFile(await file.path(), 'utf8');
  assert.match(text, /^- \[ \] Trip to Lisbon$/m);
  await dialog.waitFor({ state: 'detached' });
});

test('an import shows its preview first, then makes a new bucket from the file', async () => {
  await runCommand('import');
  const dialog = page.getByRole('dialog', { name: 'Import' });
  const opml =
    '<?xml version="1.0"?><opml version="2.0"><head><title>Groceries</title></head><body>' +
    '<outline text="Groceries"><outline text="Milk" priority="high"/><outline text="Bread"/></outline>' +
    '</body></opml>';
  await dialog
    .getByLabel('File')
    .setInputFiles({ name: 'Groceries.opml', mimeType: 'text/xml', buffer: Buffer.from(opml) });
  await dialog.getByText('3 tasks in 2 levels: 1 at level 1, 2 at level 2.').waitFor();
  assert.equal(await dialog.getByLabel('Format').inputValue(), 'opml');
  assert.equal(await dialog.getByRole('textbox', { name: 'New bucket name' }).inputValue(), 'Groceries');
  await dialog.getByRole('radio', { name: 'a new bucket' }).check();
  // Nothing is written before the import is asked for.
  const before = await page.evaluate(() => document.querySelectorAll('.task-list-item').length);
  assert.ok(before > 3);

  await dialog.getByRole('button', { name: 'Import' }).click();
  await dialog.getByText('Imported 3 tasks into “Groceries”.').waitFor();
  // The new bucket is listed at once and opens as the dialog closes.
  await page.locator('.left-column').getByText('Groceries').waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  const rows = await waitForRows(page, (r) => r.length === 3, { logs, timeout: 20000 });
  assert.deepEqual(
    rows.map((r) => [r.text, r.level]),
    [
      ['Groceries', 1],
      ['Milk !high', 2],
      ['Bread', 2],
    ],
  );
});

test('a file the readers refuse is never sent, and says why', async () => {
  await runCommand('import');
  const dialog = page.getByRole('dialog', { name: 'Import' });
  await dialog.getByLabel('…or paste the text').fill('<opml><body><outline text="a"></body></opml>');
  await dialog.getByText(/^This file cannot be imported: /).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Import' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
});

/** Chooses `file` ({ name, buffer }) in the open Import dialog and waits for what its preview says. */
async function chooseImportFile(dialog, file, said) {
  await dialog.getByLabel('File').setInputFiles({ mimeType: 'text/plain', ...file });
  await dialog.getByText(said).waitFor({ timeout: 30000 });
}

const deepOutline = Array.from(
  { length: 1001 },
  (_, depth) => `${'\t'.repeat(depth)}level ${depth + 1}`,
).join('\n');
const laughs =
  '<?xml version="1.0"?><!DOCTYPE opml [<!ENTITY lol "lol">' +
  '<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">' +
  '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>' +
  '<opml version="2.0"><body><outline text="&lol3;"/></body></opml>';

test('hostile files are refused in the preview with the reason, and nothing is written', async () => {
  const before = await rows(page);
  const bucketsBefore = await page.locator('.left-column .bucket-name').allTextContents();
  const cases = [
    {
      what: 'a file over the 10 MiB import limit',
      file: { name: 'huge.txt', buffer: Buffer.from('task\n'.repeat(2_200_000)) },
      reason: /it is 10\.5 MiB, and a file may be at most 10 MiB/,
    },
    {
      what: 'nesting deeper than 1,000 levels',
      file: { name: 'deep.txt', buffer: Buffer.from(deepOutline) },
      reason: /nesting deeper than 1000 levels/,
    },
    {
      what: 'an OPML file declaring entities (a billion laughs)',
      file: { name: 'laughs.opml', buffer: Buffer.from(laughs) },
      reason: /document type declarations are not accepted \(no entities, no external files\)/,
    },
    {
      what: 'an OPML file in another encoding',
      file: {
        name: 'latin.opml',
        buffer: Buffer.from('<?xml version="1.0" encoding="ISO-8859-1"?><opml version="2.0"><body/></opml>'),
      },
      reason: /only UTF-8 is read/,
    },
    {
      what: 'a JSON backup that is not JSON',
      file: { name: 'backup.json', buffer: Buffer.from('[{"title": "Half a record",') },
      reason: /not valid JSON/,
    },
  ];
  for (const { what, file, reason } of cases) {
    await runCommand('import');
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await chooseImportFile(dialog, file, /^This file cannot be imported: /);
    const said = await dialog.locator('.portability-error').textContent();
    assert.match(said, reason, what);
    assert.equal(await dialog.getByRole('button', { name: 'Import' }).isDisabled(), true, what);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  assert.deepEqual(await page.locator('.left-column .bucket-name').allTextContents(), bucketsBefore);
  assert.deepEqual(titles(await rows(page)), titles(before));
});

test('a file the preview takes but the server refuses says why, and makes no bucket', async () => {
  // A server whose import limit (1 MiB) is below what the page's own reading allows.
  const small = await startServer({ env: { NUBO_IMPORT_LIMIT: '1' } });
  const other = await browser.context.newPage();
  try {
    const otherLogs = watchConsole(other);
    await signIn(other, small.url, 'ola');
    const bucketsBefore = await other.locator('.left-column .bucket-name').allTextContents();
    await other.keyboard.press('Control+k');
    await other.getByPlaceholder('Search tasks, type > for commands…').fill('>import');
    await other.keyboard.press('Enter');
    const dialog = other.getByRole('dialog', { name: 'Import' });
    const lines = Array.from({ length: 1200 }, (_, i) => `Line ${i} ${'x'.repeat(1000)}`).join('\n');
    await chooseImportFile(dialog, { name: 'Big list.txt', buffer: Buffer.from(lines) }, /^1,200 tasks/);
    await dialog.getByRole('radio', { name: 'a new bucket' }).check();
    await dialog.getByRole('button', { name: 'Import' }).click();
    await dialog
      .getByRole('alert')
      .getByText('The import failed: the file is larger than the import limit (1 MiB)')
      .waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await other.reload();
    await waitForRows(other, (r) => r.length > 0, { logs: otherLogs });
    assert.deepEqual(await other.locator('.left-column .bucket-name').allTextContents(), bucketsBefore);
  } finally {
    await other.close();
    await small.stop();
  }
});

/** Waits until `check()` resolves true. */
async function waitFor(check, timeout = 10000) {
  for (const end = Date.now() + timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    if (await check()) return;
  }
  assert.fail(`never came true: ${check}`);
}

/** The signed-in page's ID token, for the server's endpoints. */
const idTokenOf = (target) => target.evaluate(() => JSON.parse(localStorage.getItem('nubo:session')).idToken);

/** A bucket's tasks as its JSON export has them, reduced to what a round trip must keep. */
async function treeOf(bucketId) {
  const response = await fetch(`${server.url}/parties/bucket-party/${bucketId}/export?format=json`, {
    headers: { Authorization: `Bearer ${await idTokenOf(page)}` },
  });
  assert.equal(response.status, 200);
  const body = await response.json();
  const tasks = Array.isArray(body) ? body : body.tasks;
  return tasks.map((t) => [t.depth, t.title, t.status, t.priority, t.dueDate, t.tags, t.assignee, t.notes]);
}

test('an import into the open bucket adds its tasks at the end, stored, and one undo takes them all out', async () => {
  const bucketId = await page.evaluate(() => localStorage.getItem('nubo:activeBucketId'));
  const bucketName = await page.locator('.bucket-name[aria-current="true"]').textContent();
  const before = await rows(page);
  const stored = await treeOf(bucketId);
  await runCommand('import');
  const dialog = page.getByRole('dialog', { name: 'Import' });
  await dialog.getByLabel('…or paste the text').fill('- [ ] Pack\n  - [x] Passport\n- [ ] Book hotel !high');
  await dialog.getByText('3 tasks in 2 levels: 2 at level 1, 1 at level 2.').waitFor();
  assert.equal(
    await dialog.getByRole('radio', { name: `the open bucket, “${bucketName}”` }).isChecked(),
    true,
  );
  await dialog.getByRole('button', { name: 'Import' }).click();
  await dialog.getByText(`Imported 3 tasks into “${bucketName}”. One undo takes it out again.`).waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });

  const imported = await waitForRows(
    page,
    (r) =>
      r.length === before.length + 3 && focusedRow(r)?.text === 'Book hotel !high' && focusedRow(r).keyboard,
    { logs },
  );
  assert.deepEqual(
    imported.slice(-3).map((r) => [r.text, r.level, r.status]),
    [
      ['Pack', 1, 'todo'],
      ['Passport', 2, 'complete'],
      ['Book hotel !high', 1, 'todo'],
    ],
  );
  // Stored by the room like any edit, tokens read as typed ones are.
  await waitFor(async () => (await treeOf(bucketId)).length === stored.length + 3);
  assert.deepEqual((await treeOf(bucketId)).at(-1).slice(1, 4), ['Book hotel !high', 'todo', 'high']);

  await page.keyboard.press('Control+Z');
  await waitForRows(page, (r) => JSON.stringify(titles(r)) === JSON.stringify(titles(before)), { logs });
  await waitFor(async () => JSON.stringify(await treeOf(bucketId)) === JSON.stringify(stored));
});

test('an OPML or JSON export of a bucket, imported again, gives back its tree, statuses, tokens and notes', async () => {
  const tokens = { idToken: await idTokenOf(page) };
  const source = await createBucket(server, tokens, 'Launch plan');
  const root = taskRecord('Launch #ops !high @pia', {
    status: 'in_progress',
    tags: ['ops'],
    priority: 'high',
    assignee: 'pia',
    notes:
      '<p><strong>Bold</strong> and <em>slanted</em>, a <a href="https://example.com/">link</a></p><ul><li>one</li></ul>',
  });
  const child = taskRecord('Draft <post> & "notes"', {
    status: 'complete',
    depth: 1,
    parentId: root.id,
    notes: '<p>Plain</p>',
  });
  const grandchild = taskRecord('Legal review !low', { depth: 2, parentId: child.id, priority: 'low' });
  const released = taskRecord('Shipped #done', { status: 'released', tags: ['done'] });
  const draft = taskRecord('Idea', { status: 'draft' });
  await addTasks(server, tokens, source, [root, child, grandchild, released, draft]);
  const expected = await treeOf(source);
  assert.equal(expected.length, 5);

  await page.evaluate((bucketId) => localStorage.setItem('nubo:activeBucketId', bucketId), source);
  await page.reload();
  await waitForRows(page, (r) => titles(r).join('|') === expected.map((t) => t[1]).join('|'), { logs });

  for (const [format, label] of [
    ['opml', 'OPML'],
    ['json', 'JSON (backup)'],
  ]) {
    await runCommand('export');
    const exporting = page.getByRole('dialog', { name: 'Export bucket' });
    await exporting.getByLabel(label).check();
    const download = page.waitForEvent('download');
    await exporting.getByRole('button', { name: 'Export' }).click();
    const file = await download;
    await exporting.waitFor({ state: 'detached' });

    await runCommand('import');
    const importing = page.getByRole('dialog', { name: 'Import' });
    await chooseImportFile(
      importing,
      { name: file.suggestedFilename(), buffer: await readFile(await file.path()) },
      '5 tasks in 3 levels: 3 at level 1, 1 at level 2, 1 at level 3.',
    );
    assert.equal(await importing.getByLabel('Format').inputValue(), format);
    await importing.getByRole('radio', { name: 'a new bucket' }).check();
    await importing.getByRole('textbox', { name: 'New bucket name' }).fill(`Back from ${format}`);
    await importing.getByRole('button', { name: 'Import' }).click();
    await importing.getByText(`Imported 5 tasks into “Back from ${format}”.`).waitFor();
    await importing.getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(
      (name) => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === name,
      `Back from ${format}`,
    );
    const copy = await page.evaluate(() => localStorage.getItem('nubo:activeBucketId'));
    assert.notEqual(copy, source);
    assert.deepEqual(await treeOf(copy), expected, format);
  }
});

test('a long outline pasted just before a reload is all there after it, and in the room', async () => {
  // Long enough that sending it and keeping it on the device wait for the frame that shows it.
  const lines = 600;
  const tokens = await signInLocally(server, 'rhea');
  const bucketId = await createBucket(server, tokens, 'Reloaded');
  const reloading = await browser.context.newPage();
  const reloadLogs = watchConsole(reloading);
  await enterSignedIn(reloading, server, tokens, bucketId, 'rhea');
  await waitForRows(reloading, (r) => r.length === 1 && r[0].focused && r[0].editing, { logs: reloadLogs });
  // The paste and the reload in one task: nothing the paste left for later has run when the page goes.
  const reloaded = reloading.waitForEvent('load');
  await reloading.evaluate((count) => {
    const data = new DataTransfer();
    data.setData(
      'text/plain',
      Array.from({ length: count }, (_, i) => `${'\t'.repeat(i % 3)}Line ${i}`).join('\n'),
    );
    document.activeElement.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
    );
    location.reload();
  }, lines);
  await reloaded;
  // Rows are drawn only where the list is scrolled to: the last one is the outline's last line, at the
  // index that makes the list as long as the outline.
  await waitForRows(
    reloading,
    (r) => r.at(-1)?.index === lines - 1 && r.at(-1)?.text === `Line ${lines - 1}`,
    {
      timeout: 20000,
      logs: reloadLogs,
    },
  );
  await waitFor(async () => {
    const response = await fetch(`${server.url}/parties/bucket-party/${bucketId}/export?format=json`, {
      headers: { Authorization: `Bearer ${tokens.idToken}` },
    });
    const body = await response.json();
    return (Array.isArray(body) ? body : body.tasks).length === lines;
  });
  await reloading.close();
});
