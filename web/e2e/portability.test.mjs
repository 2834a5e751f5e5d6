// Outlines in and out through the page, in a real Chromium against the real server: an indented outline
// pasted into a row becomes a subtree that a second page receives and one undo takes back; a single line
// stays a paste into the title; an outline past the limits is refused on screen; and the command bar
// exports the bucket as a file and imports a file into a new bucket after a preview.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { focusedRow, signIn, titles, waitForRows } from './rows.mjs';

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
