// The command bar in a real Chromium against the real server: search and jump, chips, For you and
// the Inbox, Next from the room, commands, and switching and creating buckets.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { addTasks, createBucket, dayFromToday, enterSignedIn, signInLocally, taskRecord } from './seed.mjs';

let server;
let browser;
let page;
let logs;

const bar = () => page.locator('.command-bar');
const input = () => bar().locator('input.command-input');
/** The entries the bar lists, by group heading, as the user reads them. */
const entries = () =>
  bar().evaluate((root) =>
    [...root.querySelectorAll('[cmdk-item]')].map((item) => ({
      group: item.closest('[cmdk-group]')?.querySelector('[cmdk-group-heading]')?.textContent ?? '',
      text: item.textContent,
      selected: item.getAttribute('data-selected') === 'true',
    })),
  );

async function waitFor(check, what, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(`${what} never happened\nconsole:\n${logs.join('\n')}`);
}

async function openBar() {
  await page.keyboard.press('Control+k');
  await input().waitFor();
  await waitFor(() => input().evaluate((el) => document.activeElement === el), 'the query taking the focus');
}

const focusedRow = () => page.locator('.task-row-body.focused');

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  logs = watchConsole(page);

  const tokens = await signInLocally(server, 'ada');
  const work = await createBucket(server, tokens, 'Work');
  const personal = await createBucket(server, tokens, 'Personal');
  await addTasks(server, tokens, work, [
    taskRecord('Deploy API #ops', { tags: ['ops'], dueDate: dayFromToday(0) }),
    taskRecord('Fix login page #ui', { tags: ['ui'], dueDate: dayFromToday(-1) }),
    taskRecord('Login rate limiting', { dueDate: dayFromToday(-3) }),
    taskRecord('Renew the domain', { dueDate: dayFromToday(-5) }),
    taskRecord('Call the bank', { dueDate: dayFromToday(-2) }),
    ...Array.from({ length: 20 }, (_, i) => taskRecord(`Report ${i + 1}`, { status: 'complete' })),
    taskRecord('Write release notes #docs', { tags: ['docs'] }),
  ]);
  await addTasks(server, tokens, personal, [taskRecord('Water the garden')]);
  await enterSignedIn(page, server, tokens, work, 'ada');
  await waitFor(() => focusedRow().isVisible(), 'the bucket opening');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a blank query shows For you and the commands with their live labels', async () => {
  await openBar();
  const list = await waitFor(async () => {
    const found = await entries();
    return found.some((e) => e.group === 'Commands') && found;
  }, 'the commands');
  // Four overdue tasks, earliest due first; three shown, the fourth behind the button.
  assert.deepEqual(
    list.filter((e) => e.group.startsWith('For you')).map((e) => e.text),
    ['Renew the domainoverdue5d', 'Login rate limitingoverdue3d', 'Call the bankoverdue2d'],
  );
  assert.equal(await bar().locator('.command-more').textContent(), '1 more · open inbox to see all');
  const commands = list.filter((e) => e.group === 'Commands').map((e) => e.text);
  assert.equal(commands.length, 9);
  assert.deepEqual(commands.slice(6), ['History', 'Export bucket…', 'Import…']);
  assert.match(commands[0], /^Next: \d+ things, 4 overdue$/);
  assert.equal(commands[1], 'Inbox — 4');
  assert.ok(list[0].selected, 'the first entry is highlighted');

  // Into the Inbox and out again, through its own Escape first.
  await bar().locator('.command-more').click();
  await waitFor(
    async () => (await bar().locator('.command-inbox-header').textContent()) === 'Inbox — 4 overdue',
    'the inbox',
  );
  let inbox = await entries();
  assert.deepEqual(
    inbox.map((e) => e.text),
    ['Renew the domain5d', 'Login rate limiting3d', '+2 more overdue'],
  );
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await entries()).length === 4, 'the overdue group expanding');
  await page.keyboard.press('Escape');
  await waitFor(async () => (await entries()).some((e) => e.group === 'Commands'), 'the main list');
  await page.keyboard.press('Escape');
  await bar().waitFor({ state: 'detached' });
});

test('search lists at most eight tasks with the count, and a jump focuses and flashes the row', async () => {
  await openBar();
  await input().fill('report');
  await waitFor(async () => (await entries()).length === 8, 'eight results');
  assert.equal(await bar().locator('.command-count').textContent(), '8 of 20 — refine search');
  await input().fill('zzzqqq');
  await bar().getByText('No tasks found').waitFor();
  // "the" also names a command: it follows the tasks after a separator.
  await input().fill('the');
  await waitFor(async () => (await entries()).some((e) => e.text === 'Toggle theme⌘D'), 'the theme command');
  assert.equal(await bar().locator('[cmdk-separator]').count(), 1);

  await input().fill('rate limting');
  await waitFor(async () => (await entries())[0]?.text === 'Login rate limiting', 'the fuzzy match');
  await page.keyboard.press('Enter');
  await bar().waitFor({ state: 'detached' });
  await waitFor(async () => (await focusedRow().textContent()).includes('Login rate limiting'), 'the jump');
  const row = page.locator('.task-row', { has: focusedRow() });
  assert.match(await row.getAttribute('class'), /task-highlight-flash/);
  // The row has the keyboard: x completes it.
  await waitFor(
    () => focusedRow().evaluate((el) => document.activeElement === el),
    'the row taking the keyboard',
  );
  await page.keyboard.press('x');
  await waitFor(async () => (await focusedRow().getAttribute('data-status')) === 'complete', 'x on the row');
  await waitFor(
    async () => !/task-highlight-flash/.test(await row.getAttribute('class')),
    'the flash ending',
  );
});

test('chips complete the word being typed', async () => {
  await openBar();
  await input().fill('fix !m');
  await bar().getByRole('button', { name: '!med' }).click();
  assert.equal(await input().inputValue(), 'fix !med ');
  assert.ok(await input().evaluate((el) => document.activeElement === el));
  await input().fill('#');
  await waitFor(
    async () => (await bar().locator('.command-chip').allTextContents()).join() === '#docs,#ops,#ui',
    'tag chips',
  );
  await page.keyboard.press('Control+k');
  await bar().waitFor({ state: 'detached' });
});

test('commands switch the theme, open Next and the shortcut reference', async () => {
  const theme = () => page.evaluate(() => document.documentElement.className);
  const before = await theme();
  await openBar();
  await input().fill('>theme');
  await page.keyboard.press('Enter');
  await bar().waitFor({ state: 'detached' });
  assert.notEqual(await theme(), before);

  // Next asks the room; Escape goes back to the main list without closing.
  await openBar();
  await input().fill('>next');
  await page.keyboard.press('Enter');
  await waitFor(
    async () =>
      /^Next · \d+ things?/.test((await bar().locator('[cmdk-group-heading]').first().textContent()) ?? ''),
    'the room’s suggestions',
  );
  const next = await entries();
  assert.ok(
    next.length > 0 && next.every((e) => !e.text.startsWith('Report')),
    'done tasks are not suggested',
  );
  await page.keyboard.press('Escape');
  await waitFor(async () => (await entries()).some((e) => e.group === 'Commands'), 'the main list');

  await input().fill('>keyb');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
});

test('buckets: switching from the bar and creating one from its dialog', async () => {
  // Opened while typing a title, too.
  await focusedRow().press('e');
  await page.locator('.task-title-input').waitFor();
  await openBar();
  await input().fill('swi');
  await waitFor(async () => (await entries())[0]?.text === 'Switch to Personal', 'the other bucket');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focusedRow().textContent())?.includes('Water the garden'), 'the switch');

  await openBar();
  await input().fill('new');
  await waitFor(async () => (await entries())[0]?.text === 'New bucket', 'the command');
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'New bucket' });
  await page.locator('#create-bucket-name').fill('Garden plans');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  // A new bucket opens at its single empty row, ready for typing.
  await waitFor(
    async () =>
      (await page.locator('.task-list-item').count()) === 1 &&
      (await page.locator('.task-title-input').count()) === 1,
    'the new bucket',
  );
});

test('narrow screens search tasks and nothing else', async () => {
  await page.setViewportSize({ width: 420, height: 800 });
  try {
    await page.getByRole('button', { name: 'Search tasks' }).click();
    await input().waitFor();
    assert.equal(await input().getAttribute('placeholder'), 'Search tasks…');
    assert.equal((await entries()).length, 0, 'no For you, no commands');
    await input().fill('>');
    assert.equal((await entries()).length, 0, 'no buckets in command mode');
    await page.keyboard.press('Escape');
    await bar().waitFor({ state: 'detached' });
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});
