// Browser timings of the command bar and the notes on a 10,000-task and a 100,000-task bucket, side by
// side, for docs/PERFORMANCE.md. Not a test: it prints figures. Run from web/ after `make build`:
// node e2e/perf-commandbar.mjs
// The room refuses buckets past MAX_BUCKET_TASKS (server/rooms/validation.h); the 100,000-task half needs
// a server built with that limit raised to 100000.
import { launchBrowser, startServer } from './harness.mjs';
import { addTasks, createBucket, enterSignedIn, signInLocally, taskRecord } from './seed.mjs';

const SIZES = [10_000, 100_000];
const QUERY = 'task 12 ops';
const ROUNDS = 6;
const ROW_KEYS = 100;
const NOTE_OPENS = 10;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (values) =>
  `median ${percentile(values, 50).toFixed(2)} ms, p95 ${percentile(values, 95).toFixed(2)} ms`;

function makeTasks(count) {
  const tasks = [];
  let depth = 0;
  for (let i = 0; i < count; i++) {
    depth = i === 0 ? 0 : Math.max(0, Math.min(depth + ((i * 7919) % 3) - 1, 4));
    const tagged = i % 5 === 0;
    tasks.push(
      taskRecord(tagged ? `Task ${i} #ops !high /01-01-2030` : `Task number ${i}`, {
        status: ['draft', 'todo', 'in_progress', 'complete', 'released'][i % 5],
        depth,
        tags: tagged ? ['ops'] : [],
        priority: tagged ? 'high' : null,
      }),
    );
  }
  // The last two rows carry notes: a 10,000-character one above the last, a short one on the last.
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit ';
  const long = words.repeat(Math.ceil(10_000 / words.length)).slice(0, 10_000);
  tasks[count - 2] = { ...tasks[count - 2], depth: 0, notes: `<p>${long}</p>` };
  tasks[count - 1] = { ...tasks[count - 1], depth: 0, notes: '<p>short</p>' };
  return tasks;
}

/** Times each key press from its keydown to the work it causes (the microtask after its input event). */
async function timeKeys(page, keys) {
  await page.evaluate(() => {
    window.__timings = [];
    window.__onKey = () => {
      const start = performance.now();
      window.addEventListener(
        'input',
        () => queueMicrotask(() => window.__timings.push(performance.now() - start)),
        { once: true },
      );
    };
    window.addEventListener('keydown', window.__onKey, true);
  });
  for (const key of keys) await page.keyboard.type(key, { delay: 30 });
  await page.waitForTimeout(200);
  return page.evaluate(() => {
    window.removeEventListener('keydown', window.__onKey, true);
    return window.__timings;
  });
}

async function measure(size) {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const tokens = await signInLocally(server, 'perf');
    const bucket = await createBucket(server, tokens, 'tasks');
    await addTasks(server, tokens, bucket, makeTasks(size));
    const page = await browser.context.newPage();
    await page.addInitScript(() =>
      document.addEventListener(
        'focusin',
        (event) => {
          if (window.__firstRows !== undefined) return;
          if (event.target instanceof Element && event.target.matches('.task-row-body.focused')) {
            window.__firstRows = performance.now();
          }
        },
        true,
      ),
    );
    await enterSignedIn(page, server, tokens, bucket, 'perf');
    await page.waitForSelector('.task-row-body.focused', { timeout: 120000 });
    // Time for the room's list to be written to the device, then a reload as a returning user makes.
    await page.waitForTimeout(size / 10_000 + 3000);
    await page.reload();
    await page.waitForFunction(() => window.__firstRows !== undefined, null, { timeout: 120000 });
    const firstRows = await page.evaluate(() => window.__firstRows);
    await page.waitForTimeout(2000);

    // The command bar: the query typed key by key, cleared and typed again.
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.command-input');
    const barKeys = [];
    for (let round = 0; round < ROUNDS; round++) {
      barKeys.push(...(await timeKeys(page, [...QUERY])));
      await page.fill('.command-input', '');
    }
    await page.keyboard.press('Escape');
    await page.waitForSelector('.command-bar', { state: 'detached' });

    // Keys typed in a row after the bar has built its index.
    await page.keyboard.press('e');
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
    const rowKeys = await timeKeys(
      page,
      Array.from({ length: ROW_KEYS }, () => 'a'),
    );
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-row-body'));

    // Notes: from the key that focuses the task with the long note to its text in the editor.
    const noteOpens = [];
    for (let i = 0; i < NOTE_OPENS; i++) {
      await page.evaluate(() => {
        window.__noteOpen = null;
        window.addEventListener(
          'keydown',
          () => {
            const start = performance.now();
            const check = () => {
              const text = document.querySelector('.rich-notes')?.textContent ?? '';
              if (text.length >= 10_000) window.__noteOpen = performance.now() - start;
              else requestAnimationFrame(check);
            };
            queueMicrotask(check);
          },
          { capture: true, once: true },
        );
      });
      await page.keyboard.press('ArrowUp');
      await page.waitForFunction(() => window.__noteOpen !== null);
      noteOpens.push(await page.evaluate(() => window.__noteOpen));
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction(
        () => (document.querySelector('.rich-notes')?.textContent ?? '') === 'short',
      );
    }
    return { size, firstRows, barKeys, rowKeys, noteOpens };
  } finally {
    await browser.close();
    await server.stop();
  }
}

const results = [];
for (const size of SIZES) results.push(await measure(size));
for (const r of results) {
  console.log(`tasks: ${r.size}`);
  console.log(`  first rows interactive after a reload: ${r.firstRows.toFixed(0)} ms`);
  console.log(`  command bar, keystroke to results: ${ms(r.barKeys)} (${r.barKeys.length} keys)`);
  console.log(
    `  row, keystroke to DOM with the bar's index built: ${ms(r.rowKeys)} (${r.rowKeys.length} keys)`,
  );
  console.log(`  notes, 10,000-character note open: ${ms(r.noteOpens)} (${r.noteOpens.length} opens)`);
}
const [small, large] = results;
console.log(
  `command bar ratio ${large.size}/${small.size}: ${(percentile(large.barKeys, 50) / percentile(small.barKeys, 50)).toFixed(1)}`,
);
