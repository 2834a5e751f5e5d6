// The outliner keeps every key and the focus where the user put it: typing at full speed, clicks on the
// status icon, the shortcut reference, input methods, titles the room would refuse, another device's
// changes above the focused row, and a reload without the room.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchConsole } from './harness.mjs';
import { focusedRow, signIn, titles, waitForRows } from './rows.mjs';

let server;
let browser;
let page;
let logs;

const wait = (check, target = page) => waitForRows(target, check, { logs });
/** The focused row holds the keyboard, in the mode it shows. */
const keyboardOnFocused = (list) => list.some((row) => row.focused && row.keyboard);
/** Presses keys back to back, without waiting for any of them to be handled. */
const burst = (target, keys) => Promise.all(keys.map((key) => target.keyboard.press(key)));

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  logs = watchConsole(page);
  await signIn(page, server.url, 'maya');
  await wait((r) => r.length === 17 && r[16].editing);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('keys typed at full speed after Enter all land, in order, in the new rows', async () => {
  await burst(page, [...'alpha', 'Enter', ...'beta', 'Enter', ...'gamma']);
  const list = await wait((r) => r.length === 19 && r[18].editing && r[18].text === 'gamma');
  assert.deepEqual(titles(list).slice(16), ['alpha', 'beta', 'gamma']);

  // Enter held down adds a row per repeat; Backspace held down takes them away again.
  await page.keyboard.press('Enter');
  await wait((r) => r.length === 20 && r[19].editing);
  await burst(page, Array(20).fill('Enter'));
  await wait((r) => r.length === 40 && r[39].editing);
  await burst(page, Array(20).fill('Backspace'));
  await wait((r) => r.length === 20 && r[19].editing);
  await page.keyboard.press('Backspace');
  await wait((r) => r.length === 19 && r[18].text === 'gamma' && r[18].focused && !r[18].editing);
});

test('a click on a status icon leaves the keyboard with the focused row', async () => {
  const status = (index) => page.locator(`.task-list-item[data-index="${index}"] .task-status`);
  await status(18).click();
  await wait((r) => r[18].status === 'todo' && keyboardOnFocused(r));
  await page.keyboard.press('x');
  await wait((r) => r[18].status === 'complete');
  await page.keyboard.press('ArrowUp');
  await wait((r) => r[17].focused && keyboardOnFocused(r));

  // Another row's icon changes that row, which takes the focus as after any action on it, keyboard too.
  await status(16).click();
  await wait((r) => r[16].status === 'todo' && r[16].focused && keyboardOnFocused(r));
  await page.keyboard.press('ArrowDown');
  await wait((r) => r[17].focused && keyboardOnFocused(r));
  await page.keyboard.press('ArrowDown');
  await wait((r) => r[18].focused && keyboardOnFocused(r));
  await page.keyboard.press('e');
  await wait((r) => r[18].editing);
  await page.keyboard.press('Escape');
  await wait((r) => r[18].focused && !r[18].editing && keyboardOnFocused(r));
});

test('closing the shortcut reference in any way gives the keyboard back to the focused row', async () => {
  const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
  const closings = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['"?"', () => page.keyboard.press('?')],
    ['a click outside', () => page.mouse.click(4, 4)],
  ];
  let focused = 18;
  for (const [name, close] of closings) {
    await page.keyboard.press('?');
    await dialog.waitFor({ state: 'visible' });
    // The next key comes at once, while the closing dialog may still be giving the keyboard back.
    await close();
    await page.keyboard.press(focused === 18 ? 'ArrowUp' : 'ArrowDown');
    await dialog.waitFor({ state: 'hidden' });
    focused = focused === 18 ? 17 : 18;
    const list = await wait((r) => r[focused].focused && keyboardOnFocused(r));
    assert.ok(list[focused].keyboard, name);
  }
});

test('leaving the input at full speed leaves the keyboard on the row that is focused now', async () => {
  // An empty last row, which starts editing as soon as it is focused.
  await page.keyboard.press('Control+.');
  await wait((r) => r[18].focused && keyboardOnFocused(r));
  await page.keyboard.press('n');
  await wait((r) => r.length === 20 && r[19].editing);
  await page.keyboard.press('ArrowUp');
  await wait((r) => r[18].focused && keyboardOnFocused(r));
  for (let round = 0; round < 10; round++) {
    // One after the other (a burst would hold Control down over the arrow), but without waiting for the page.
    for (const key of ['Control+.', 'ArrowUp', 'Escape']) await page.keyboard.press(key);
    await wait((r) => r[18].focused && keyboardOnFocused(r));
  }
});

test('while an input method composes, Enter and the arrows are its own', async () => {
  await page.keyboard.press('Control+.');
  await wait((r) => r[19].editing);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 });
  for (const key of ['ArrowUp', 'Enter', 'Escape']) await page.keyboard.press(key);
  await cdp.send('Input.insertText', { text: '日本' });
  await wait((r) => r.length === 20 && r[19].editing && r[19].text === '日本');
  await page.keyboard.press('Enter');
  const list = await wait((r) => r.length === 21 && r[20].editing);
  assert.equal(list[19].text, '日本');
  await cdp.detach();
});

test('a title longer than the room accepts is refused on the spot, visibly', async () => {
  const notice = page.getByRole('status').getByText(/at most 10,240 bytes/);
  await page.keyboard.insertText('x'.repeat(12 * 1024));
  await notice.waitFor({ state: 'visible' });
  let list = await wait((r) => r[20].editing);
  assert.equal(list[20].text, '', 'the pasted title was not taken');

  await page.keyboard.insertText('y'.repeat(10 * 1024));
  await page.keyboard.press('Escape');
  await wait((r) => r[20].text.length === 10 * 1024 && !r[20].editing);

  // Another device, which knows only what the room stored, has the longest title there is.
  const other = await launchBrowser();
  try {
    const otherPage = await other.context.newPage();
    await signIn(otherPage, server.url, 'maya');
    await wait((r) => r.length === 21 && r[20].text === 'y'.repeat(10 * 1024), otherPage);
  } finally {
    await other.close();
  }
  assert.equal(await page.getByText(/did not accept/).count(), 0, 'the room refused nothing');
});

test("another device's changes above the focused row leave the focus and the typing where they are", async () => {
  const other = await launchBrowser();
  try {
    const otherPage = await other.context.newPage();
    const otherLogs = watchConsole(otherPage);
    const waitOther = (check) => waitForRows(otherPage, check, { logs: otherLogs });
    await signIn(otherPage, server.url, 'maya');
    await waitOther((r) => r.length === 21);

    // Here: "beta" is focused. There: a new row near the top, which starts editing.
    await page.keyboard.press('Control+.');
    await wait((r) => r[20].focused);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await wait((r) => focusedRow(r)?.text === 'beta' && keyboardOnFocused(r));
    await otherPage.locator('.task-list-item[data-index="0"] .task-title-view').click();
    await waitOther((r) => r[0].editing);
    await otherPage.keyboard.press('Escape');
    await otherPage.keyboard.press('n');
    const theirs = (await waitOther((r) => r.length === 22 && r.some((row) => row.editing))).findIndex(
      (row) => row.editing,
    );

    // Their empty row neither takes the focus nor opens here; the next key acts on "beta".
    let list = await wait((r) => r.length === 22);
    assert.equal(focusedRow(list).text, 'beta');
    assert.ok(!list[theirs].focused && !list[theirs].editing);
    await page.keyboard.press('x');
    list = await wait((r) => focusedRow(r)?.text === 'beta' && focusedRow(r).status === 'complete');
    assert.equal(list[theirs].text, 'Type a task…', 'the key did not become their title');

    // Typing here while they type, then delete their row and move a task above: each key lands in "beta".
    await page.keyboard.press('e');
    await wait((r) => focusedRow(r)?.editing);
    await page.keyboard.press('End');
    await otherPage.keyboard.type('theirs');
    await page.keyboard.type(' one');
    await wait((r) => r[theirs].text === 'theirs');
    await otherPage.keyboard.press('Escape');
    await otherPage.keyboard.press('d');
    await waitOther((r) => r.length === 21);
    await page.keyboard.type(' two');
    await wait((r) => r.length === 21);
    await otherPage.keyboard.press('Control+ArrowDown');
    await page.keyboard.type(' three');
    await page.keyboard.press('Escape');
    list = await wait(
      (r) => focusedRow(r)?.text === 'beta one two three' && !focusedRow(r).editing && keyboardOnFocused(r),
    );
    assert.ok(!titles(list).includes('theirs'));
    await waitOther((r) => r.some((row) => row.text === 'beta one two three'));
  } finally {
    await other.close();
  }
});

test('a reload without the room shows every edit as it was, at the last row', async () => {
  await page.keyboard.press('Control+.');
  await wait((r) => r.at(-1).focused);
  await page.keyboard.press('n');
  await wait((r) => r.at(-1).editing && r.at(-1).text === '');
  await page.keyboard.type('Hello /tomorrow');
  // The date's suggestion is open; Escape closes it, so Enter commits and adds the next row.
  await page.locator('.token-menu').waitFor();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  const expected = await wait((r) => r.at(-1).editing && r.at(-2).text === 'Hello /tomorrow');

  // No pause, and the room never answers the reloaded page: only what the device kept can show.
  await page.routeWebSocket(/\/parties\/bucket-party\//, () => {});
  await page.reload();
  const essentials = (list) =>
    JSON.stringify(
      list.map(({ text, level, status, focused, editing }) => [text, level, status, focused, editing]),
    );
  await wait((r) => essentials(r) === essentials(expected));
});
