// The outliner on a phone-sized touch screen against the real server: the banner, the add button,
// the touch action bar, the bucket drawer (and a bucket's history from it) and the narrow header.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, signInLocally, startServer, watchConsole } from './harness.mjs';
import { rows, waitForRows } from './rows.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launchBrowser({ viewport: { width: 390, height: 760 }, hasTouch: true, isMobile: true });
  page = await browser.context.newPage();
  watchConsole(page);
  await signInLocally(page, server.url, 'maya');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the narrow layout: header, banner until dismissed, 16 px inputs, no desktop columns', async () => {
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).waitFor();
  // The header's buttons send the keys they mirror: Ctrl+K for search, "," for the settings.
  await page.getByRole('button', { name: 'Search tasks' }).tap();
  await page.getByRole('dialog', { name: 'Command Bar' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Command Bar' }).waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Settings' }).tap();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: /^Switch to bucket/ }).count(), 0);
  const input = page.locator('.task-title-input');
  assert.equal(await input.evaluate((el) => getComputedStyle(el).fontSize), '16px');
  await page.getByRole('button', { name: 'Dismiss banner' }).tap();
  await page.getByText('Built for capture on the go').waitFor({ state: 'detached' });
  await page.reload();
  await page.locator('.task-list-item').first().waitFor();
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).waitFor();
  assert.equal(await page.getByText('Built for capture on the go').count(), 0);
});

test('add, indent, step the status, and delete through the add button and the action bar', async () => {
  const before = (await rows(page)).length;
  await page.getByRole('button', { name: 'Add new task' }).tap();
  await page.waitForFunction(
    (count) =>
      document.querySelectorAll('.task-list-item').length === count + 1 &&
      document.activeElement?.classList.contains('task-title-input'),
    before,
  );
  await page.keyboard.type('Buy milk');
  await page.keyboard.press('Escape');
  let list = await waitForRows(page, (r) => r.at(-1).text === 'Buy milk');
  const level = list.at(-1).level;

  const actions = () => page.locator('.task-list-item').last().getByRole('button', { name: 'Task actions' });
  const bar = page.getByRole('toolbar', { name: 'Task actions' });
  await actions().tap();
  await bar.getByRole('button', { name: 'Indent' }).tap();
  await bar.waitFor({ state: 'detached' });
  list = await waitForRows(page, (r) => r.at(-1).level === level + 1);

  await actions().tap();
  const statuses = ['draft', 'todo', 'in_progress', 'complete', 'released'];
  const start = statuses.indexOf(list.at(-1).status);
  for (let step = 1; step <= 2; step++) {
    await bar.getByRole('button', { name: 'Next status' }).tap();
    await waitForRows(page, (r) => r.at(-1).status === statuses[start + step]);
  }
  await bar.getByRole('button', { name: 'Previous status' }).tap();
  await waitForRows(page, (r) => r.at(-1).status === statuses[start + 1]);
  // The status buttons leave the bar open; a tap elsewhere closes it.
  await bar.waitFor();
  await page.locator('.narrow-brand').tap();
  await bar.waitFor({ state: 'detached' });

  // Notes: the bar opens the notes sheet for the task, and then shows that the task has notes.
  await actions().tap();
  await bar.getByRole('button', { name: 'Notes' }).tap();
  await bar.waitFor({ state: 'detached' });
  const notes = page.getByRole('dialog', { name: 'Task Notes' });
  await notes.locator('[contenteditable="true"]').tap();
  await page.keyboard.type('Two litres');
  await page.keyboard.press('Escape');
  await notes.waitFor({ state: 'detached' });
  await actions().tap();
  await bar.locator('button[aria-label="Notes"][data-has-notes]').waitFor();

  await bar.getByRole('button', { name: 'Delete task' }).tap();
  await waitForRows(page, (r) => r.length === before && !r.some((row) => row.text === 'Buy milk'));
});

/** Opens the history of the bucket `name` from the bucket sheet, as often as it takes to list `title`. */
async function historyListing(name, title) {
  const panel = page.getByRole('dialog', { name: `History of ${name}` });
  // The panel lists what the server has kept; the row shows before the room confirms it.
  for (let attempt = 0; attempt < 20; attempt++) {
    await page.getByRole('button', { name: `Switch bucket, current: ${name}` }).tap();
    await page
      .getByRole('dialog', { name: 'Buckets' })
      .getByRole('button', { name: `History of ${name}` })
      .tap();
    await panel.locator('.history-entry').first().waitFor();
    if ((await panel.locator('.history-entry').allTextContents()).some((text) => text.includes(title)))
      return panel;
    await panel.getByRole('button', { name: 'Close' }).tap();
    await panel.waitFor({ state: 'detached' });
    await page.waitForTimeout(250);
  }
  assert.fail(`the history of ${name} never listed “${title}”`);
}

test('the bucket sheet leads to a bucket’s history, where taps restore it and undo that', async () => {
  const start = await rows(page);
  await page.getByRole('button', { name: 'Add new task' }).tap();
  await page.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
  await page.keyboard.type('Call the plumber');
  await page.keyboard.press('Escape');
  await waitForRows(page, (r) => r.length === start.length + 1 && r.at(-1).text === 'Call the plumber');

  const panel = await historyListing('tasks', 'Call the plumber');
  await page.getByRole('dialog', { name: 'Buckets' }).waitFor({ state: 'detached' });
  const entries = panel.locator('.history-entry');
  // Big enough for a finger, as every other control of the narrow layout.
  assert.ok((await entries.first().boundingBox()).height >= 44);
  // Entries name the open list's tasks by their titles now, so the first one without the new task is
  // the moment before it was added.
  const texts = await entries.allTextContents();
  const before = texts.findIndex((text) => !text.includes('Call the plumber'));
  assert.ok(before > 0, JSON.stringify(texts));
  await entries.nth(before).tap();
  await panel
    .getByRole('group', { name: 'Restore' })
    .getByRole('button', { name: 'Restore all of tasks' })
    .tap();
  await panel
    .getByRole('status')
    .getByText(/^Restored tasks to /)
    .waitFor();
  await waitForRows(
    page,
    (r) => r.length === start.length && !r.some((row) => row.text === 'Call the plumber'),
  );

  await panel.getByRole('button', { name: 'Undo restore' }).tap();
  await panel.getByRole('status').getByText('Restore undone.').waitFor();
  await waitForRows(page, (r) => r.length === start.length + 1 && r.at(-1).text === 'Call the plumber');
  await panel.getByRole('button', { name: 'Close' }).tap();
  await panel.waitFor({ state: 'detached' });
});

test('the bucket drawer creates and switches buckets, and leads to the settings', async () => {
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).tap();
  const drawer = page.getByRole('dialog', { name: 'Buckets' });
  await drawer.getByRole('button', { name: 'Switch to bucket tasks' }).waitFor();
  await drawer.getByRole('button', { name: 'Create new bucket' }).tap();
  const dialog = page.getByRole('dialog', { name: 'New bucket' });
  await dialog.getByLabel('Name').fill('errands');
  await dialog.getByRole('button', { name: 'Create' }).tap();
  await page.getByRole('button', { name: 'Switch bucket, current: errands' }).waitFor();
  await drawer.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Switch bucket, current: errands' }).tap();
  await drawer.getByRole('button', { name: 'Switch to bucket tasks' }).tap();
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).waitFor();

  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).tap();
  await drawer.getByRole('button', { name: 'settings' }).tap();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('button', { name: 'Contact support' }).tap();
  await page.getByRole('dialog', { name: 'Help us improve' }).waitFor();
});

/** Signs a user in over HTTP, as the local sign-in does, and answers a request function for them. */
async function apiUser(username) {
  const tokens = await (
    await fetch(`${server.url}/auth/local`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username }),
    })
  ).json();
  return async (method, path, body) => {
    const response = await fetch(server.url + path, {
      method,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.idToken}` },
      body: body ? JSON.stringify(body) : undefined,
    });
    return response.json();
  };
}

test('an invite is accepted on a phone through the bucket sheet', async () => {
  const cleo = await apiUser('cleo');
  const { bucketId } = await cleo('POST', '/parties/user-directory/global', { name: 'garden' });
  const target = await cleo('GET', '/github_usernames/maya');
  const sent = await cleo('POST', '/parties/user-directory/global', {
    action: 'send-invite',
    targetUid: target.uid,
    targetUsername: 'maya',
    bucketId,
    bucketName: 'garden',
    fromUsername: 'cleo',
  });
  assert.equal(sent.ok, true);

  // Invites are fetched when the page starts.
  await page.reload();
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).tap();
  const drawer = page.getByRole('dialog', { name: 'Buckets' });
  await drawer.getByRole('button', { name: /invites\s*1/ }).tap();
  await page
    .getByRole('dialog', { name: 'Invites' })
    .getByRole('button', { name: /garden\s*from @cleo/ })
    .tap();
  const card = page.getByRole('dialog', { name: 'bucket invite' });
  await card.getByRole('button', { name: 'accept' }).tap();
  await card.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Switch bucket, current: tasks' }).tap();
  await drawer.getByRole('button', { name: 'Switch to bucket garden' }).tap();
  await page.getByRole('button', { name: 'Switch bucket, current: garden' }).waitFor();
});

test('with small screens switched off, a phone sees the notice until the window is wide', async () => {
  const gated = await startServer({ env: { NUBO_FLAGS: 'disableSmallScreenSizes=true' } });
  const phone = await browser.context.newPage();
  try {
    await phone.goto(`${gated.url}/app`);
    await phone.getByRole('button', { name: 'Sign in with GitHub' }).tap();
    await phone.getByLabel('Username').fill('maya');
    await phone.getByRole('button', { name: 'Continue' }).tap();
    await phone.getByRole('heading', { name: 'Desktop only — for now' }).waitFor({ timeout: 20000 });
    await phone.getByText('Please switch to a screen wider than 768px.').waitFor();
    await phone.setViewportSize({ width: 1024, height: 760 });
    await phone.getByRole('button', { name: 'Switch to bucket tasks' }).waitFor({ timeout: 20000 });
    assert.equal(await phone.getByRole('heading', { name: 'Desktop only — for now' }).count(), 0);
  } finally {
    await phone.close();
    await gated.stop();
  }
});
