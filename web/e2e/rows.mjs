// What the browser tests read from the outliner: its rows as the user sees them, waited for until they
// match, and the local sign-in that opens it.
import assert from 'node:assert/strict';

/** The rendered rows in list order. */
export function rows(page) {
  return page.$$eval('.task-list-item', (items) =>
    items
      .map((item) => {
        const row = item.querySelector('[role=treeitem]');
        const body = item.querySelector('.task-row-body');
        const input = item.querySelector('.task-title-input');
        return {
          index: Number(item.dataset.index),
          level: Number(row.getAttribute('aria-level')),
          status: body.dataset.status,
          focused: body.classList.contains('focused'),
          // Editing counts once the input has the keyboard focus, so typing lands in it.
          editing: input !== null && document.activeElement === input,
          // Whether the keyboard is anywhere in this row (its body or its input).
          keyboard: row.contains(document.activeElement),
          text: input ? input.value : item.querySelector('.task-title-view').textContent,
        };
      })
      .sort((a, b) => a.index - b.index),
  );
}

/** Waits until `check(rows)` holds and answers those rows; `logs` are shown when it never does. */
export async function waitForRows(page, check, { timeout = 10000, logs = [] } = {}) {
  const end = Date.now() + timeout;
  let last = [];
  while (Date.now() < end) {
    last = await rows(page);
    if (check(last)) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(
    `rows never matched; last seen:\n${JSON.stringify(last, null, 1)}\nconsole:\n${logs.join('\n')}`,
  );
}

export const titles = (list) => list.map((row) => row.text);

/** Waits until the page shows exactly the titles `expected`, in order. */
export const waitForTitles = (page, expected, options) =>
  waitForRows(page, (list) => JSON.stringify(titles(list)) === JSON.stringify(expected), options);
export const focusedRow = (list) => list.find((row) => row.focused);

/** Signs `name` in through the server's local sign-in page and waits for the outliner's first rows. */
export async function signIn(page, url, name) {
  await page.goto(`${url}/app`);
  await page.getByRole('button', { name: 'Sign in with GitHub' }).click();
  await page.getByLabel('Username').fill(name);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.waitForURL(/\/app$/);
  return waitForRows(page, (r) => r.length > 0 && r.at(-1).focused, { timeout: 20000 });
}
