// The outliner in a real Chromium against the real server: sign-in, typing, the keyboard, reloads,
// two pages on one bucket, and a server that goes away and comes back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { rows, titles, waitForRows } from './rows.mjs';

let server;
let browser;
let page;
let logs;

/** Waits until `check(rows)` holds on `target`, and answers those rows. */
const wait = (check, target = page, timeout = 10000) => waitForRows(target, check, { timeout, logs });

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  logs = watchConsole(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a new user signs in locally and lands on the onboarding list at its last row', async () => {
  // Once signed in, the page tells the server its time zone, for the relative dates of AI assistants.
  const zoneReport = page.waitForRequest(
    (request) =>
      request.method() === 'PATCH' &&
      request.url().endsWith('/users/me/profile') &&
      (request.postData() ?? '').includes('timeZone'),
    { timeout: 30000 },
  );
  await page.goto(`${server.url}/app`);
  // Without a GitHub app the server's sign-in is its local page: a user name, then back to the app.
  await page.getByRole('button', { name: 'Sign in with GitHub' }).click();
  await page.getByLabel('Username').fill('maya');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.waitForURL(/\/app$/);
  // The onboarding list ends with an empty row, focused and ready for typing.
  const list = await wait((r) => r.length === 17 && r[16].focused && r[16].editing, page, 20000);
  assert.deepEqual(titles(list).slice(0, 2), ['Draft', 'Todo']);
  assert.equal(list[7].level, 4);
  const last = await page.locator('.task-list-item[data-index="16"]').boundingBox();
  const view = await page.locator('[role=tree]').boundingBox();
  assert.ok(last.y + last.height <= view.y + view.height + 1, 'the last row is in view');
  const report = await zoneReport;
  const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  assert.deepEqual(JSON.parse(report.postData()), { timeZone: zone });
  assert.equal((await report.response()).status(), 204);
});

test('a typed line is committed with its date rewritten and its tokens coloured', async () => {
  await page.keyboard.type('Ship it /tomorrow #ops');
  await page.keyboard.press('Enter');
  const list = await wait((r) => r.length === 18 && r[17].focused && r[17].editing);
  assert.match(list[16].text, /^Ship it \/.+ #ops$/);
  const row = page.locator('.task-list-item[data-index="16"]');
  assert.equal(await row.locator('.token-tag').textContent(), '#ops');
  assert.equal(await row.locator('[class^="token-due"]').count(), 1);
  const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
  assert.notEqual(await colour(row.locator('.token-tag')), await colour(row.locator('.task-title-view')));
  // The stored line carries the absolute date.
  await page.keyboard.press('ArrowUp');
  await wait((r) => r[16].focused);
  await page.keyboard.press('e');
  const editing = await wait((r) => r[16].editing);
  assert.match(editing[16].text, /^Ship it \/\d{2}-\d{2}-\d{4} #ops$/);
  await page.keyboard.press('Escape');
  await wait((r) => r[16].focused && !r[16].editing);
});

test('the keyboard reshapes the tree, cycles status, deletes, undoes and redoes', async () => {
  // The empty row that Enter left below goes with Backspace.
  await page.keyboard.press('ArrowDown');
  await wait((r) => r[17]?.focused && r[17].editing);
  await page.keyboard.press('Backspace');
  await wait((r) => r.length === 17 && r[16].focused && !r[16].editing);

  await page.keyboard.press('Tab');
  await wait((r) => r[16].level === 2);
  await page.keyboard.press('Shift+Tab');
  await wait((r) => r[16].level === 1);

  await page.keyboard.press('Control+ArrowUp');
  let list = await wait((r) => r[15].text.startsWith('Ship it') && r[15].focused);
  const credit = list[16].text;
  await page.keyboard.press('Control+ArrowDown');
  await wait((r) => r[16].text.startsWith('Ship it') && r[15].text === credit && r[16].focused);

  await page.keyboard.press('Control+Shift+ArrowRight');
  await wait((r) => r[16].status === 'todo');
  await page.keyboard.press('Control+Shift+ArrowLeft');
  await wait((r) => r[16].status === 'draft');
  await page.keyboard.press('x');
  await wait((r) => r[16].status === 'complete');

  await page.keyboard.press('d');
  list = await wait((r) => r.length === 16);
  assert.ok(!titles(list).some((t) => t.startsWith('Ship it')));
  await page.keyboard.press('Control+z');
  await wait((r) => r.length === 17 && r[16].text.startsWith('Ship it'));
  await page.keyboard.press('Control+Shift+Z');
  await wait((r) => r.length === 16);
  await page.keyboard.press('Control+z');
  await wait((r) => r.length === 17 && r[16].status === 'complete');
});

test('a reload finds everything where it was', async () => {
  const expected = await rows(page);
  await page.waitForTimeout(700); // the typed title's quiet period
  await page.reload();
  // The device copy shows first, then the room's list: both as the user left them, at the last row.
  const essentials = (list) =>
    JSON.stringify(list.map(({ text, level, status, editing }) => [text, level, status, editing]));
  await wait((r) => r.at(-1)?.focused && essentials(r) === essentials(expected));
});

test('a title typed just before a reload survives it, and reaches the room later', async () => {
  // The room never answers this page, so only what it kept on the device can bring the title back.
  const lone = await browser.context.newPage();
  await lone.routeWebSocket(/\/parties\/bucket-party\//, () => {});
  await lone.goto(`${server.url}/app`);
  const before = await wait((r) => r.length > 0 && r.at(-1).focused, lone);
  await lone.keyboard.press('n');
  await wait((r) => r.length === before.length + 1 && r.at(-1).editing, lone);
  await lone.keyboard.type('Kept through a reload');
  // No pause: the title is still inside its quiet period when the page unloads.
  await lone.reload();
  await wait((r) => r.length === before.length + 1 && r.at(-1).text === 'Kept through a reload', lone);
  await lone.close();

  // A page of the same device that reaches the room sends what was kept; the first page sees it arrive.
  const sender = await browser.context.newPage();
  await sender.goto(`${server.url}/app`);
  await wait((r) => r.at(-1)?.text === 'Kept through a reload', page, 10000);
  await sender.close();
  await page.keyboard.press('Control+.');
  await wait((r) => r.at(-1).focused && !r.at(-1).editing);
});

test('two pages on one bucket follow each other live', async () => {
  const other = await browser.context.newPage();
  await other.goto(`${server.url}/app`);
  // The second page may first draw an older device copy; it counts once it shows what the first shows.
  const count = (await rows(page)).length;
  await wait((r) => r.length === count && r.at(-1).focused, other);

  await page.keyboard.press('n');
  await wait((r) => r.length === count + 1 && r.at(-1).editing);
  await page.keyboard.type('From the first page');
  await page.keyboard.press('Escape');
  await wait((r) => r.at(-1).text === 'From the first page', other);

  await other.keyboard.press('Control+.');
  await wait((r) => r.at(-1).focused, other);
  await other.keyboard.press('Tab');
  await wait((r) => r.at(-1).text === 'From the first page' && r.at(-1).level === 2);
  await other.close();
});

test('edits made while the server is away arrive when it comes back', async () => {
  const { port, dataDir } = server;
  await server.stop({ keepData: true });
  const before = (await rows(page)).length;
  await page.keyboard.press('n');
  await wait((r) => r.length === before + 1 && r.at(-1).editing);
  await page.keyboard.type('Written offline');
  await page.keyboard.press('Escape');
  const offline = await wait((r) => r.at(-1).text === 'Written offline');

  server = await startServer({ dataDir, port });
  const other = await browser.context.newPage();
  await other.goto(`${server.url}/app`);
  await wait((r) => r.length === offline.length && r.at(-1).text === 'Written offline', other, 15000);
  await other.close();
});
