// The bucket switcher in a real Chromium against the real server: create, switch by click and by
// Ctrl+digit, the Control-held hints, rename, Copy ID (and its failure path), the right-click menu,
// delete.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, signInLocally, startServer, watchConsole } from './harness.mjs';

let server;
let browser;
let page;
let logs;

const bucketButton = (name) => page.getByRole('button', { name: `Switch to bucket ${name}`, exact: true });
const activeName = () => page.locator('.bucket-name[aria-current="true"]').textContent();
const activeId = () => page.evaluate(() => localStorage.getItem('nubo:activeBucketId'));

before(async () => {
  // Usage events on, so the page's reports can be seen in the data folder.
  server = await startServer({ env: { NUBO_USAGE_EVENTS: 'on' } });
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  page = await browser.context.newPage();
  logs = watchConsole(page);
  await signInLocally(page, server.url, 'maya');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a new bucket opens at once on its single empty row, and Ctrl+digit switches back', async () => {
  await bucketButton('tasks').waitFor();
  const first = await activeId();
  await page.getByRole('button', { name: 'Create new bucket' }).click();
  const dialog = page.getByRole('dialog', { name: 'New bucket' });
  await dialog.getByLabel('Name').fill('  work ');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'work',
  );
  // The new bucket's one empty row, ready for typing.
  await page.waitForFunction(() => {
    const inputs = document.querySelectorAll('.task-list-item .task-title-input');
    return document.querySelectorAll('.task-list-item').length === 1 && document.activeElement === inputs[0];
  });
  assert.notEqual(await activeId(), first);
  // The server keeps usage events, and its flags say so, so the page reported the new bucket.
  const events = join(server.dataDir, 'usage-events.jsonl');
  const end = Date.now() + 5000;
  while (
    !(existsSync(events) && readFileSync(events, 'utf8').includes('"bucket_created"')) &&
    Date.now() < end
  ) {
    await page.waitForTimeout(50);
  }
  assert.ok(existsSync(events), 'the page sent no usage event');
  assert.match(readFileSync(events, 'utf8'), /"event":"bucket_created"/);

  // Ctrl+1 works while typing in a title, and Control held shows the numbers instead of the options.
  await page.keyboard.down('Control');
  await page.locator('.bucket-hint', { hasText: '2' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^Bucket options for/ }).count(), 0);
  await page.keyboard.press('Digit1');
  await page.keyboard.up('Control');
  await page.waitForFunction((id) => localStorage.getItem('nubo:activeBucketId') === id, first);
  assert.equal(await activeName(), 'tasks');
  await page.getByRole('button', { name: 'Bucket options for work' }).waitFor({ state: 'attached' });
  // Ctrl+3 with two buckets does nothing.
  await page.keyboard.press('Control+Digit3');
  assert.equal(await activeId(), first);
  await bucketButton('work').click();
  await page.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'work',
  );
});

test('renaming saves once, keeps a blank name away, and survives a reload', async () => {
  let renames = 0;
  page.on(
    'request',
    (request) => request.method() === 'PATCH' && request.url().endsWith('/global') && renames++,
  );
  await bucketButton('work').dblclick();
  const field = page.getByLabel('Rename bucket work');
  await field.fill('   ');
  await field.press('Enter');
  await bucketButton('work').waitFor();
  assert.equal(renames, 0);

  await page.getByRole('button', { name: 'Bucket options for work' }).click();
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await page.getByLabel('Rename bucket work').fill('job');
  await page.getByLabel('Rename bucket work').press('Enter');
  await bucketButton('job').waitFor();
  await page.locator('body').click({ position: { x: 5, y: 700 } });
  assert.equal(renames, 1);
  await page.reload();
  await bucketButton('job').waitFor();
});

test('Copy ID puts the id on the clipboard, and says so when there is no clipboard', async () => {
  const id = await activeId();
  await page.getByRole('button', { name: 'Bucket options for job' }).click();
  await page.getByRole('menuitem', { name: 'Copy ID' }).click();
  await page.getByRole('menuitem', { name: 'Copied!' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), id);
  // The confirmation goes after a moment and the item reads "Copy ID" again.
  await page.getByRole('menuitem', { name: 'Copy ID' }).waitFor();
  await page.keyboard.press('Escape');

  // A plain-http address has neither the clipboard API nor a working copy command.
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined });
    document.execCommand = () => false;
  });
  await page.getByRole('button', { name: 'Bucket options for job' }).click();
  await page.getByRole('menuitem', { name: 'Copy ID' }).click();
  await page.getByText('Copy failed — no clipboard here').waitFor();
  assert.equal(await page.getByText('Copied!').count(), 0);
  await page.keyboard.press('Escape');
});

test('a right click on a bucket opens the same menu, whose Copy ID also reports a failed copy', async () => {
  // The clipboard is still gone from the test above.
  await bucketButton('job').click({ button: 'right' });
  const menu = page.getByRole('menu');
  // The earlier failure shows for a moment, then the item reads "Copy ID" again.
  await menu.getByRole('menuitem', { name: 'Copy ID' }).waitFor();
  const entries = await menu.getByRole('menuitem').allTextContents();
  assert.deepEqual(
    entries.map((text) => text.trim()),
    ['Rename', 'Share...', 'History...', 'Copy ID', 'Delete'],
  );
  await menu.getByRole('menuitem', { name: 'Copy ID' }).click();
  await menu.getByText('Copy failed — no clipboard here').waitFor();
  assert.equal(await page.getByText('Copied!').count(), 0);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });

  await bucketButton('job').click({ button: 'right' });
  await page.getByRole('menu').getByRole('menuitem', { name: 'Share...' }).click();
  const dialog = page.getByRole('dialog', { name: 'Share Bucket' });
  await dialog.getByText('Invite collaborators to "job" by their GitHub username.').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('deleting asks first, and the owner of the only bucket cannot delete it', async () => {
  await page.getByRole('button', { name: 'Bucket options for job' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  const dialog = page.getByRole('alertdialog', { name: 'Delete bucket' });
  await dialog.getByText('and all its tasks will be permanently deleted').waitFor();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await dialog.waitFor({ state: 'detached' });
  await bucketButton('job').waitFor({ state: 'detached' });
  assert.equal(await activeName(), 'tasks');
  await page.getByRole('button', { name: 'Bucket options for tasks' }).click();
  await page.getByRole('menuitem', { name: 'Copy ID' }).waitFor();
  assert.equal(await page.getByRole('menuitem', { name: 'Delete' }).count(), 0);
  assert.equal(await page.getByRole('menuitem', { name: 'Leave' }).count(), 0);
  await page.keyboard.press('Escape');
  // The failures logged are the copies that the tests took the clipboard away from.
  assert.deepEqual(logs, Array(2).fill('Failed to copy bucket id: no clipboard on this page'));
});
