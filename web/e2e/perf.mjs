// Browser timings and memory of the outliner on a 10,000-task bucket, for docs/PERFORMANCE.md. Not a
// test: it prints figures. The bucket's tasks are in the room and in the device copy, which the page
// shows before the room answers. Run from web/ after `make build`: node e2e/perf.mjs
// PERF_DEBUG=1 prints the page's timeline; PERF_PROFILE=file writes a CPU profile of the measured load.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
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

/** The largest renderer process of the browser that uses `profile`, in bytes (Linux /proc). */
function rendererMemory(profile) {
  const sizes = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      // Chromium's child processes rewrite their command line as one line with spaces.
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      if (!args.includes('--type=renderer') || !args.includes(`--user-data-dir=${profile}`)) continue;
      if (args.includes('--top-chrome-webui')) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1]) * 1024;
      sizes.push({ pss: kb('Pss'), rss: kb('Rss') });
    } catch {
      // gone meanwhile
    }
  }
  return sizes.sort((a, b) => b.pss - a.pss)[0] ?? null;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const tasks = makeTasks(TASKS);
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
    { t: tokens, bucketId: bucket.bucketId, tasks },
  );

  // The room holds the same tasks, so its first list (the whole bucket) replaces the device copy with
  // equal contents, as on any warm return to the page.
  await page.evaluate(
    async ({ t, bucketId, tasks }) => {
      const url = new URL(`/parties/bucket-party/${bucketId}`, location.href);
      url.protocol = 'ws:';
      url.search = new URLSearchParams({ _pk: 'perf-seed', token: t.idToken }).toString();
      const socket = new WebSocket(url);
      const messages = [];
      let wake = () => {};
      socket.onmessage = (event) => {
        messages.push(JSON.parse(event.data).type);
        wake();
      };
      const next = async (type) => {
        for (;;) {
          const index = messages.indexOf(type);
          if (index >= 0) return messages.splice(index, 1);
          await new Promise((resolve) => (wake = resolve));
        }
      };
      await next('snapshot');
      for (let i = 0; i < tasks.length; i += 1000) {
        socket.send(JSON.stringify({ type: 'createBatch', tasks: tasks.slice(i, i + 1000) }));
        await next('ack');
      }
      socket.close();
    },
    { t: tokens, bucketId: bucket.bucketId, tasks },
  );

  // Warm the server and the browser's cache once, then measure a fresh navigation. The page notes when
  // the focused row takes the keyboard focus (it is then interactive) and the frame that follows.
  await page.addInitScript(() => {
    // The engine's WebAssembly memories, for the memory figure below.
    window.__wasmMemories = [];
    const keep = (result) => {
      const instance = result instanceof WebAssembly.Instance ? result : result.instance;
      for (const value of Object.values(instance.exports)) {
        if (value instanceof WebAssembly.Memory) window.__wasmMemories.push(value);
      }
      return result;
    };
    const { instantiate, instantiateStreaming } = WebAssembly;
    WebAssembly.instantiate = (...args) => instantiate(...args).then(keep);
    WebAssembly.instantiateStreaming = (...args) => instantiateStreaming(...args).then(keep);
    document.addEventListener(
      'focusin',
      (event) => {
        if (window.__firstRows !== undefined) return;
        if (!(event.target instanceof Element) || !event.target.matches('.task-row-body.focused')) return;
        window.__firstRows = performance.now();
        requestAnimationFrame(() => (window.__firstFrame = performance.now()));
      },
      true,
    );
  });
  await page.goto(`${server.url}/app`);
  await page.waitForSelector('.task-row-body.focused', { timeout: 30000 });
  // Time for the room's list to arrive and be written, as for a user who has been on the page a while.
  await page.waitForTimeout(3000);
  fetched.clear();
  const profiler = process.env.PERF_PROFILE ? await browser.context.newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
  }
  await page.goto(`${server.url}/app`);
  await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: 30000 });
  const { firstRows, firstFrame, unloadEnd } = await page.evaluate(() => ({
    firstRows: window.__firstRows,
    firstFrame: window.__firstFrame,
    unloadEnd: performance.getEntriesByType('navigation')[0].unloadEventEnd,
  }));
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(process.env.PERF_PROFILE, JSON.stringify(profile));
  }
  if (process.env.PERF_DEBUG) {
    const entries = await page.evaluate(() =>
      [...performance.getEntriesByType('mark'), ...performance.getEntriesByType('resource')]
        .map((e) => [
          e.startTime,
          e.entryType === 'mark'
            ? e.name
            : `fetch ${e.name.split('/').pop()} ${e.duration.toFixed(0)} ms ${e.transferSize} B`,
        ])
        .concat(
          Object.entries(performance.getEntriesByType('navigation')[0].toJSON())
            .filter(([name]) => name.endsWith('End') || name.endsWith('Start'))
            .filter(([, value]) => value > 0)
            .map(([name, value]) => [value, `navigation ${name}`]),
        )
        .sort((a, b) => a[0] - b[0]),
    );
    for (const [time, name] of entries) console.log(time.toFixed(0).padStart(6), name);
  }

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

  // The page's memory: its JavaScript heap after a collection, the engine's WebAssembly memory, and the
  // whole renderer process (proportional set size: shared pages count by share).
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? NaN;
  const wasm = await page.evaluate(() =>
    window.__wasmMemories.reduce((sum, memory) => sum + memory.buffer.byteLength, 0),
  );
  const renderer = rendererMemory(browser.profile);

  console.log(`tasks: ${TASKS}`);
  console.log(
    `first rows interactive: ${firstRows.toFixed(0)} ms after navigation, drawn by ${firstFrame.toFixed(0)} ms (the last page's unload ended at ${unloadEnd.toFixed(0)} ms)`,
  );
  console.log(
    `keystroke to DOM: median ${percentile(timings, 50).toFixed(2)} ms, p95 ${percentile(timings, 95).toFixed(2)} ms (${timings.length} keys)`,
  );
  console.log(
    `keystroke to next frame: median ${percentile(frames, 50).toFixed(2)} ms, p95 ${percentile(frames, 95).toFixed(2)} ms`,
  );
  const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;
  console.log(
    `memory: JS heap ${mb(heap)} after GC + WebAssembly memory ${mb(wasm)} = ${mb(heap + wasm)}; renderer process ${renderer ? `${mb(renderer.pss)} PSS, ${mb(renderer.rss)} RSS` : 'not found'}`,
  );
  console.log(
    `first load of /app: ${scripts.length} script and WebAssembly files, ${(compressed / 1024).toFixed(0)} KB gzip`,
  );
} finally {
  await browser.close();
  await server.stop();
}
