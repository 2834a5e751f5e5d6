// A bucket's history and restore in a real Chromium against the real server: an assistant's change
// listed with its author, a restore made on one page reaching a second open page live (and undone),
// and the owner bringing a deleted bucket back from the settings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { waitForTitles } from './rows.mjs';
import { addTasks, assistantOf, createBucket, enterSignedIn, signInLocally, taskRecord } from './seed.mjs';

let server;
let browser;
let tokens;
let bucketId;
let first;
let second;
let logs;

const panel = (page) => page.getByRole('dialog', { name: /History of/ });
const entryTexts = (page) => panel(page).locator('.history-entry').allTextContents();

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  tokens = await signInLocally(server, 'maya');
  bucketId = await createBucket(server, tokens, 'plans');
  await addTasks(server, tokens, bucketId, [taskRecord('Plan launch'), taskRecord('Write notes')]);
  await new Promise((resolve) => setTimeout(resolve, 20));
  const assistant = await assistantOf(server, tokens);
  await assistant('add_tasks', { bucketId, tasks: [{ text: 'Book the venue' }] });

  first = await browser.context.newPage();
  second = await browser.context.newPage();
  const firstLogs = watchConsole(first);
  const secondLogs = watchConsole(second);
  logs = { join: (separator) => [...firstLogs, ...secondLogs].join(separator) };
  for (const page of [first, second]) {
    await enterSignedIn(page, server, tokens, bucketId, 'maya');
    await waitForTitles(page, ['Plan launch', 'Write notes', 'Book the venue'], { logs });
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the command bar opens the history, which names an assistant’s change and its author', async () => {
  await first.bringToFront();
  await first.keyboard.press('Control+k');
  await first.locator('input.command-input').fill('history');
  await first.keyboard.press('Enter');
  await panel(first).waitFor();
  await panel(first).locator('.history-entry').nth(1).waitFor();
  // The login is looked up after the list arrives.
  await first.waitForFunction(() => document.querySelector('.history-entry')?.textContent.includes('maya'));
  const [newest, older] = await entryTexts(first);
  // The age is "just now" unless the machine took over a minute to get here.
  assert.match(newest, /^maya via assistantchanged “Book the venue”(just now|\d+m ago)$/);
  assert.match(older, /^mayachanged “Plan launch” and “Write notes”(just now|\d+m ago)$/);
});

test('a restore reaches the other open page at once, and can be undone', async () => {
  // Keys only: down to the older entry, Enter asks, Enter on the first choice restores everything.
  await first.keyboard.press('ArrowDown');
  await first.keyboard.press('Enter');
  const confirm = panel(first).getByRole('group', { name: 'Restore' });
  await confirm.waitFor();
  assert.equal(await first.evaluate(() => document.activeElement?.textContent), 'Restore all of plans');
  await first.keyboard.press('Enter');
  await panel(first)
    .getByRole('status')
    .getByText(/^Restored plans to /)
    .waitFor();
  await waitForTitles(second, ['Plan launch', 'Write notes'], { logs });
  await waitForTitles(first, ['Plan launch', 'Write notes'], { logs });
  // The restore is listed as a change of its own, by the user who made it.
  await first.waitForFunction(() => document.querySelectorAll('.history-entry').length === 3);
  assert.match((await entryTexts(first))[0], /^mayachanged 1 task/);

  await panel(first).getByRole('button', { name: 'Undo restore' }).click();
  await panel(first).getByRole('status').getByText('Restore undone.').waitFor();
  await waitForTitles(second, ['Plan launch', 'Write notes', 'Book the venue'], { logs });

  // Escape gives the keyboard back to the outliner's focused row.
  await first.keyboard.press('Escape');
  await panel(first).waitFor({ state: 'detached' });
  await first.waitForFunction(() => document.activeElement?.closest('[role=tree]') !== null);
});

test('the owner restores a deleted bucket from the settings', async () => {
  const doomed = await createBucket(server, tokens, 'archive');
  await addTasks(server, tokens, doomed, [taskRecord('Old receipts')]);
  const response = await fetch(`${server.url}/parties/user-directory/global`, {
    method: 'DELETE',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.idToken}` },
    body: JSON.stringify({ bucketId: doomed }),
  });
  assert.equal(response.status, 200);

  await first.getByRole('button', { name: 'settings', exact: true }).click();
  const section = first.getByRole('region', { name: 'Deleted buckets' });
  await section.getByRole('button', { name: 'Restore bucket archive' }).click();
  await first.locator('.notice-text', { hasText: 'Restored “archive” with 1 task.' }).waitFor();
  await first.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'archive',
  );
  await waitForTitles(first, ['Old receipts'], { logs });
});
