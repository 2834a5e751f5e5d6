// The token menu of a row's title input in a bucket shared with a member whose login has a hyphen:
// completing a priority and a date from the keyboard, a priority with the mouse, a mention of the real
// member, and the keys an input method owns while it composes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, signInLocally, startServer, watchConsole } from './harness.mjs';

let server;
let owner;
let member;
let maya;
let logs;
let rowCount;

const input = () => maya.locator('.task-title-input');
const options = () => maya.locator('.token-menu').first().getByRole('option').allTextContents();
const menuShown = () => maya.locator('.token-menu').count();
const caret = () => input().evaluate((field) => [field.selectionStart, field.value.length]);

async function waitForOptions(expected) {
  await maya
    .waitForFunction(
      (wanted) =>
        JSON.stringify(
          [...(document.querySelector('.token-menu')?.querySelectorAll('[role=option]') ?? [])].map(
            (option) => option.textContent,
          ),
        ) === JSON.stringify(wanted),
      expected,
      { timeout: 5000 },
    )
    .catch(async (error) => {
      throw new Error(
        `${error.message}; shown: ${JSON.stringify(await options())}; console: ${logs.join('\n')}`,
      );
    });
}

const selectedOption = () =>
  maya.locator('.token-menu').first().locator('[aria-selected="true"]').textContent();

function dateText(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getDate())}-${two(date.getMonth() + 1)}-${date.getFullYear()}`;
}

before(async () => {
  server = await startServer();
  owner = await launchBrowser();
  member = await launchBrowser();
  maya = await owner.context.newPage();
  const octoCat = await member.context.newPage();
  logs = watchConsole(maya);
  await signInLocally(octoCat, server.url, 'octo-cat');
  await signInLocally(maya, server.url, 'maya');

  // maya shares her bucket with octo-cat, who accepts from the inbox.
  await maya.getByRole('button', { name: 'Bucket options for tasks' }).click();
  await maya.getByRole('menuitem', { name: 'Share...' }).click();
  const dialog = maya.getByRole('dialog', { name: 'Share Bucket' });
  await dialog.locator('#share-username-input').fill('octo-cat');
  await dialog.getByRole('button', { name: 'Invite' }).click();
  await dialog.getByText('invite sent').waitFor();
  await maya.keyboard.press('Escape');
  await octoCat.reload();
  await octoCat.getByRole('button', { name: /invites/ }).click();
  await octoCat.getByRole('option', { name: /maya invited you/ }).click();
  await octoCat
    .getByRole('dialog', { name: 'bucket invite' })
    .getByRole('button', { name: 'accept' })
    .click();
  await octoCat.getByRole('dialog', { name: 'bucket invite' }).waitFor({ state: 'detached' });

  // The member list is read when the bucket opens, on its one empty row, ready for typing.
  await maya.reload();
  await maya.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'), null, {
    timeout: 20000,
  });
  rowCount = await maya.locator('.task-list-item').count();
});

after(async () => {
  await owner?.close();
  await member?.close();
  await server?.stop();
});

test('a priority and a date are completed from the keyboard, a priority with the mouse', async () => {
  await maya.keyboard.type('Ship !');
  await waitForOptions(['!high', '!medium', '!low']);
  assert.equal(await selectedOption(), '!high');
  await maya.keyboard.press('ArrowDown');
  await maya.keyboard.press('ArrowDown');
  await maya.keyboard.press('ArrowDown');
  await maya.keyboard.press('ArrowUp');
  assert.equal(await selectedOption(), '!medium');
  await maya.keyboard.press('Enter');
  assert.equal(await input().inputValue(), 'Ship !medium ');
  assert.deepEqual(await caret(), [13, 13]);
  assert.equal(await menuShown(), 0);

  // The date comes from the engine's grammar; Tab accepts like Enter.
  await maya.keyboard.type('/tom');
  await waitForOptions(['/tomorrow']);
  await maya.keyboard.press('Tab');
  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);
  assert.equal(await input().inputValue(), `Ship !medium /${dateText(tomorrow)} `);

  // Still editing: Enter above did not add a row, Tab did not indent.
  assert.equal(await maya.locator('.task-list-item').count(), rowCount);
  assert.equal(
    await maya.locator('.task-list-item').last().locator('[role=treeitem]').getAttribute('aria-level'),
    '1',
  );

  await maya.keyboard.type('!');
  await waitForOptions(['!high', '!medium', '!low']);
  await maya.locator('.token-menu [role=option]', { hasText: 'low' }).click();
  assert.equal(await input().inputValue(), `Ship !medium /${dateText(tomorrow)} !low `);
  assert.equal(await maya.evaluate(() => document.activeElement?.className), 'task-title task-title-input');
});

test('Escape closes only the menu; a hyphenated login is offered case-insensitively and kept whole', async () => {
  await input().fill('');
  await maya.keyboard.type('Review @OC');
  await waitForOptions(['@octo-cat']);
  await maya.keyboard.press('Escape');
  assert.equal(await menuShown(), 0);
  assert.equal(await input().inputValue(), 'Review @OC');
  // Deleting back into the token leaves the menu closed; typing on narrows it open again.
  await maya.keyboard.press('Backspace');
  assert.equal(await menuShown(), 0);
  await maya.keyboard.type('cto-');
  await waitForOptions(['@octo-cat']);
  await maya.keyboard.press('Enter');
  assert.equal(await input().inputValue(), 'Review @octo-cat ');

  await maya.keyboard.press('Escape');
  const view = maya.locator('.task-list-item').last().locator('.task-title-view');
  await view.locator('.token-mention').waitFor();
  assert.equal(await view.locator('.token-mention').textContent(), '@octo-cat');
});

test('while an input method composes, Enter, Escape and the arrows leave the menu alone', async () => {
  await maya.locator('.task-list-item').last().locator('.task-title-view').click();
  await maya.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
  await maya.keyboard.press('End');
  await maya.keyboard.type(' !');
  await waitForOptions(['!high', '!medium', '!low']);
  for (const key of ['ArrowDown', 'Enter', 'Escape']) {
    await input().evaluate((field, name) => {
      field.dispatchEvent(
        new KeyboardEvent('keydown', { key: name, keyCode: 229, isComposing: true, bubbles: true }),
      );
    }, key);
  }
  await waitForOptions(['!high', '!medium', '!low']);
  assert.equal(await selectedOption(), '!high');
  assert.equal(await input().inputValue(), 'Review @octo-cat !');
  assert.equal(await maya.locator('.task-list-item').count(), rowCount);
});
