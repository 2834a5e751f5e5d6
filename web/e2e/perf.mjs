// Browser timings of the outliner on a 10,000-task bucket, for docs/PERFORMANCE.md. Not a test: it
// prints figures. The bucket's tasks are put in the device copy, which the page shows before the room
// answers. Run from web/ after `make build`: node e2e/perf.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchBrowser, startServer, WEB_DIST } from './harness.mjs';

const TASKS = 10_000;
const KEYSTROKES = 200;

function makeTasks(count) {
  const tasks = [];
  let depth = 0;
  for (let i = 0; i < count; i++) {
    depth = i === 0 ? 0 : Math.max(0, Math.min(depth + ((i * 7919) % 3) - 1, 4));
    tasks.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      title: i % 5 === 0 ? `Task ${i} #ops !high /01-01-2030` : `Task number ${i}`,
      status: ['draft', 'todo', 'in_progress', 'complete', 'released'][i % 5],
      depth,
      pos: (i + 1) * 1000,
      parentId: null,
      notes: null,
      tags: i % 5 === 0 ? ['ops'] : [],
      priority: i % 5 === 0 ? 'high' : null,
      dueDate: null,
      assignee: null,
      createdAt: 1_700_000_000_000 + i,
      updatedAt: 1_700_000_000_000 + i,
    });
  }
  return tasks;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const server = await startServer();
const browser = await launchBrowser();
try {
  const post = (path, body, token) =>
    fetch(server.url + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  const tokens = await post('/auth/local', { username: 'perf' });
  const bucket = await post('/parties/user-directory/global', { name: 'tasks' }, tokens.idToken);

  const page = await browser.context.newPage();
  page.on(
    'console',
    (m) =>
      process.env.PERF_DEBUG && console.log('[page]', Math.round(performance.now()), m.text().slice(0, 160)),
  );
  const fetched = new Set();
  page.on('request', (request) => fetched.add(new URL(request.url()).pathname));
  await page.goto(`${server.url}/404`);
  await page.evaluate(
    async ({ t, bucketId, tasks }) => {
      localStorage.setItem(
        'nubo:session',
        JSON.stringify({
          uid: t.uid,
          idToken: t.idToken,
          refreshToken: t.refreshToken,
          expiresAt: Date.now() + 3600e3,
          user: { uid: t.uid, email: null, displayName: 'perf', login: 'perf' },
        }),
      );
      localStorage.setItem('nubo:activeBucketId', bucketId);
      localStorage.setItem('nubo:sounds_enabled', '0');
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open('keyval-store', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('keyval');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction('keyval', 'readwrite');
        tx.objectStore('keyval').put(tasks, `task-cache:${bucketId}`);
        tx.objectStore('keyval').put(
          [{ bucketId, name: 'tasks', isOwner: true }],
          `nubo:bucket-cache:${t.uid}`,
        );
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { t: tokens, bucketId: bucket.bucketId, tasks: makeTasks(TASKS) },
  );

  // Warm the server and the browser's cache once, then measure a fresh navigation.
  await page.goto(`${server.url}/app`);
  await page.waitForSelector('.task-row-body.focused', { timeout: 30000 });
  fetched.clear();
  await page.goto(`${server.url}/app`);
  await page.waitForSelector('.task-row-body.focused', { timeout: 30000 });
  const firstRows = await page.evaluate(() => performance.now());

  const scripts = [...fetched].filter((path) => /\.(js|wasm)$/.test(path));
  const compressed = scripts.reduce(
    (sum, path) => sum + gzipSync(readFileSync(join(WEB_DIST, path))).length,
    0,
  );

  // Keystrokes: from the key press to the end of the work it causes (the commit of the row), and to the
  // next animation frame.
  await page.keyboard.press('e');
  await page.waitForFunction(() => document.activeElement?.classList.contains('task-title-input'));
  await page.evaluate(() => {
    window.__timings = [];
    window.__frames = [];
    window.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        window.addEventListener(
          'input',
          () => {
            queueMicrotask(() => window.__timings.push(performance.now() - start));
            requestAnimationFrame(() => window.__frames.push(performance.now() - start));
          },
          { once: true },
        );
      },
      true,
    );
  });
  for (let i = 0; i < KEYSTROKES; i++) await page.keyboard.type('a', { delay: 20 });
  await page.waitForTimeout(200);
  const { timings, frames } = await page.evaluate(() => ({
    timings: window.__timings,
    frames: window.__frames,
  }));

  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? NaN;
  const total = metrics.find((m) => m.name === 'JSHeapTotalSize')?.value ?? NaN;

  console.log(`tasks: ${TASKS}`);
  console.log(`first rows interactive: ${firstRows.toFixed(0)} ms after navigation`);
  console.log(
    `keystroke to DOM: median ${percentile(timings, 50).toFixed(2)} ms, p95 ${percentile(timings, 95).toFixed(2)} ms (${timings.length} keys)`,
  );
  console.log(
    `keystroke to next frame: median ${percentile(frames, 50).toFixed(2)} ms, p95 ${percentile(frames, 95).toFixed(2)} ms`,
  );
  console.log(
    `JS heap after GC: ${(heap / 1048576).toFixed(1)} MB used of ${(total / 1048576).toFixed(1)} MB`,
  );
  console.log(
    `first load of /app: ${scripts.length} script and WebAssembly files, ${(compressed / 1024).toFixed(0)} KB gzip`,
  );
} finally {
  await browser.close();
  await server.stop();
}
