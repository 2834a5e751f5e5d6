// Two users in two browsers against one server: sharing a bucket by login, accepting the invite,
// editing together live, and the owner removing the member again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, signInLocally, startServer, watchConsole } from './harness.mjs';
import { rows, titles, waitForRows } from './rows.mjs';

let server;
let owner;
let member;
let maya;
let ana;

/** Waits until `page` shows a row titled `title`. */
const waitForTitle = (page, title) => waitForRows(page, (list) => titles(list).includes(title));

/** Maya invites ana to the open bucket again, and ana accepts from her inbox. */
async function inviteAnaAgain() {
  await maya.keyboard.press('Control+Shift+S');
  const dialog = maya.getByRole('dialog', { name: 'Share Bucket' });
  await dialog.locator('#share-username-input').fill('ana');
  await dialog.locator('#share-username-input').press('Enter');
  await dialog.getByText('invite sent').waitFor();
  await maya.keyboard.press('Escape');

  await ana.reload();
  await ana.getByRole('button', { name: /invites/ }).click();
  await ana.getByRole('option', { name: /maya invited you to team/ }).click();
  await ana.getByRole('dialog', { name: 'bucket invite' }).getByRole('button', { name: 'accept' }).click();
}

before(async () => {
  server = await startServer();
  owner = await launchBrowser();
  member = await launchBrowser();
  maya = await owner.context.newPage();
  ana = await member.context.newPage();
  watchConsole(maya);
  watchConsole(ana);
  // Both have signed in once, so each is known to the server by login.
  await signInLocally(ana, server.url, 'ana');
  await signInLocally(maya, server.url, 'maya');
});

after(async () => {
  await owner?.close();
  await member?.close();
  await server?.stop();
});

test('the owner invites by login; unknown logins are refused with the reason', async () => {
  await maya.getByRole('button', { name: 'Create new bucket' }).click();
  await maya.getByLabel('Name').fill('team');
  await maya.getByRole('button', { name: 'Create' }).click();
  await maya.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'team',
  );
  await maya.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
  await maya.keyboard.type('Plan the launch');
  await maya.keyboard.press('Escape');

  await maya.keyboard.press('Control+Shift+S');
  const dialog = maya.getByRole('dialog', { name: 'Share Bucket' });
  await dialog.getByText('Invite collaborators to "team" by their GitHub username.').waitFor();
  await dialog.getByText('Members (1)').waitFor();
  const field = dialog.locator('#share-username-input');
  await field.fill('nobody-here');
  await field.press('Enter');
  await dialog.getByText('user not found — they need to sign up first').waitFor();
  // A login typed with the "@" the field already shows is taken without it.
  await field.fill('@ana');
  await dialog.getByRole('button', { name: 'Invite' }).click();
  await dialog.getByText('invite sent').waitFor();
  assert.equal(await field.inputValue(), '');
  await field.fill('ana');
  await field.press('Enter');
  await dialog.getByText('invite already pending for this user').waitFor();
  await maya.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('the invitee accepts, and both edit the shared bucket live', async () => {
  // Invites are fetched when the page starts.
  await ana.reload();
  // The invites button opens the command bar's Inbox.
  await ana.getByRole('button', { name: /invites/ }).click();
  await ana.getByRole('option', { name: /maya invited you to team/ }).click();
  const card = ana.getByRole('dialog', { name: 'bucket invite' });
  await card.getByRole('button', { name: 'accept' }).click();
  await card.waitFor({ state: 'detached' });
  await ana.getByRole('button', { name: 'Switch to bucket team' }).click();
  await waitForTitle(ana, 'Plan the launch');
  assert.equal(await ana.getByRole('button', { name: /invites/ }).count(), 0);

  // A member sees "Members..." and "Leave" instead of the owner's entries.
  await ana.getByRole('button', { name: 'Bucket options for team' }).click();
  await ana.getByRole('menuitem', { name: 'Members...' }).waitFor();
  await ana.getByRole('menuitem', { name: 'Leave' }).waitFor();
  assert.equal(await ana.getByRole('menuitem', { name: /Rename|Share|Delete/ }).count(), 0);
  await ana.keyboard.press('Escape');

  // The menu gave the focus back to its button; Ctrl+. gives it to the last row again.
  await ana.keyboard.press('Control+.');
  await ana.waitForFunction(() => document.activeElement?.classList.contains('task-row-body'));
  await ana.keyboard.press('n');
  await ana.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
  await ana.keyboard.type('Write the notes');
  await ana.keyboard.press('Escape');
  await waitForTitle(maya, 'Write the notes');
  await maya.keyboard.press('Control+.');
  await maya.waitForFunction(
    () => document.activeElement === document.querySelector('.task-list-item[data-index="1"] .task-row-body'),
  );
  await maya.keyboard.press('ArrowUp');
  await maya.waitForFunction(
    () => document.activeElement === document.querySelector('.task-list-item[data-index="0"] .task-row-body'),
  );
  await maya.keyboard.press('x');
  await ana.waitForFunction(
    () => document.querySelector('.task-list-item .task-row-body')?.dataset.status === 'complete',
  );
  assert.deepEqual(titles(await rows(ana)), titles(await rows(maya)));
});

test('the owner removes the member, whose page loses the bucket', async () => {
  await maya.keyboard.press('Control+Shift+S');
  const dialog = maya.getByRole('dialog', { name: 'Share Bucket' });
  await dialog.getByText('Members (2)').waitFor();
  const anaRow = dialog.locator('.share-member', { hasText: 'ana' });
  await anaRow.getByText('Member', { exact: true }).waitFor();
  await dialog.locator('.share-member', { hasText: 'maya' }).getByText('Owner').waitFor();
  await anaRow.hover();
  await anaRow.getByRole('button', { name: 'Remove ana' }).click();
  await anaRow.waitFor({ state: 'detached' });
  await ana
    .getByRole('button', { name: 'Switch to bucket team' })
    .waitFor({ state: 'detached', timeout: 10000 });
  await ana.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'tasks',
  );
});

test('a member invited again leaves from the bucket menu, and the bucket goes from their list', async () => {
  await inviteAnaAgain();
  await ana.getByRole('button', { name: 'Switch to bucket team' }).waitFor();
  await ana.getByRole('button', { name: 'Bucket options for team' }).click();
  await ana.getByRole('menuitem', { name: 'Leave' }).click();
  await ana.getByRole('button', { name: 'Switch to bucket team' }).waitFor({ state: 'detached' });
  await maya.keyboard.press('Control+Shift+S');
  await maya.getByRole('dialog', { name: 'Share Bucket' }).getByText('Members (1)').waitFor();
  await maya.keyboard.press('Escape');
});

test('a member leaves from the members dialog, and the owner sees one member again', async () => {
  await inviteAnaAgain();
  await ana.getByRole('button', { name: 'Switch to bucket team' }).click();
  await ana.getByRole('button', { name: 'Bucket options for team' }).click();
  await ana.getByRole('menuitem', { name: 'Members...' }).click();
  const members = ana.getByRole('dialog', { name: 'Bucket Members' });
  await members.getByText('Members (2)').waitFor();
  const own = members.locator('.share-member', { hasText: 'You' });
  await own.hover();
  await own.getByRole('button', { name: 'Leave' }).click();
  await members.waitFor({ state: 'detached' });
  await ana.getByRole('button', { name: 'Switch to bucket team' }).waitFor({ state: 'detached' });
  await ana.waitForFunction(
    () => document.querySelector('.bucket-name[aria-current="true"]')?.textContent === 'tasks',
  );
  await maya.keyboard.press('Control+Shift+S');
  await maya.getByRole('dialog', { name: 'Share Bucket' }).getByText('Members (1)').waitFor();
  await maya.keyboard.press('Escape');
});
