// Browser timing of pasting a 1,000-line indented outline into a row, for docs/PERFORMANCE.md. Not a
// test: it prints figures. Each round pastes into the focused row of the onboarding bucket and measures
// from the paste event to the last pasted row in the DOM and to the frame that paints it; an undo puts
// the list back between rounds. Beside wall time it reports the page's main-thread CPU time (Chromium's
// ThreadTime metric), since wall time on a shared, loaded machine says more about the machine. It is
// read once the page has answered, so it also counts some or all of the work left for after the frame
// (sending the patch, keeping it on the device): the paste's whole cost rather than its cost to the
// frame. Run from web/ after `make build`: node e2e/perf-paste.mjs
// With --profile, each round is also sampled from the paste event to the frame that paints it (V8's CPU
// profiler, through console.profile in the page) and the functions taking the most self time over all
// of them are printed, which is where to look when the figure is over its goal.
import { launchBrowser, startServer } from './harness.mjs';
import { signIn, waitForRows } from './rows.mjs';

const LINES = 1000;
const PROFILE = process.argv.includes('--profile');
const ROUNDS = 12;
const WARM_UP = 2;

/** An outline of `LINES` lines four levels deep, a token or two on every tenth line. */
function outline(round) {
  return Array.from({ length: LINES }, (_, i) => {
    const tokens = i % 10 === 0 ? ' #ops !high' : '';
    return `${'\t'.repeat(i % 4)}R${round} line ${i}${tokens}`;
  }).join('\n');
}

/** Adds each function's sampled self time (ms) in a V8 CPU profile to `into`, by name and place. */
function addSelfTime(into, profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const gaps = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const { callFrame } = byId.get(profile.samples[i]);
    const file = callFrame.url.split('/').pop();
    const name = `${callFrame.functionName || '(anonymous)'} ${file}:${callFrame.lineNumber + 1}`;
    into.set(name, (into.get(name) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  }
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  const start = await signIn(page, server.url, 'perf');
  const toDom = [];
  const toPaint = [];
  const threadTime = [];
  // The page's main thread's CPU time, which a loaded machine inflates far less than wall time.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const mainThreadTime = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((metric) => metric.name === 'ThreadTime').value * 1000;
  };
  const selfTime = new Map();
  if (PROFILE) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    cdp.on('Profiler.consoleProfileFinished', ({ title, profile }) => {
      if (title !== 'warm-up') addSelfTime(selfTime, profile);
    });
  }
  for (let round = 0; round < ROUNDS + WARM_UP; round++) {
    const text = outline(round);
    const last = `R${round} line ${LINES - 1}`;
    const cpuBefore = await mainThreadTime();
    const timing = await page.evaluate(
      ({ text, last, profile }) =>
        new Promise((resolve) => {
          const shown = () =>
            [...document.querySelectorAll('.task-row-body.focused .task-title-view')].some(
              (title) => title.textContent === last,
            );
          let dom = null;
          const observer = new MutationObserver(() => {
            if (dom !== null || !shown()) return;
            dom = performance.now() - began;
            observer.disconnect();
            requestAnimationFrame(() => {
              const paint = performance.now() - began;
              if (profile) console.profileEnd(profile);
              resolve({ dom, paint });
            });
          });
          observer.observe(document.querySelector('[role=tree]'), {
            childList: true,
            subtree: true,
            characterData: true,
          });
          const data = new DataTransfer();
          data.setData('text/plain', text);
          const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
          if (profile) console.profile(profile);
          const began = performance.now();
          document.activeElement.dispatchEvent(event);
        }),
      { text, last, profile: PROFILE && (round < WARM_UP ? 'warm-up' : `round ${round}`) },
    );
    if (round >= WARM_UP) {
      toDom.push(timing.dom);
      toPaint.push(timing.paint);
      threadTime.push((await mainThreadTime()) - cpuBefore);
    }
    await waitForRows(page, (r) => r.length > start.length);
    await page.keyboard.press('Control+z');
    await waitForRows(page, (r) => r.length === start.length, { timeout: 30000 });
    // Each round starts on a settled page, as a person's paste does: the undo's 1,000 deletions are
    // confirmed by the room and written to the device (the store writes once quiet for a second), so a
    // round measures its own paste, not the previous round's undo finishing under it.
    await page.waitForTimeout(1500);
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const settled = (deadline) =>
            deadline.timeRemaining() >= 40 ? resolve() : requestIdleCallback(settled);
          requestIdleCallback(settled);
        }),
    );
  }
  const ms = (values) =>
    `median ${percentile(values, 50).toFixed(1)} ms, p90 ${percentile(values, 90).toFixed(1)} ms, ` +
    `max ${Math.max(...values).toFixed(1)} ms`;
  console.log(`paste of a ${LINES}-line outline (${ROUNDS} rounds after ${WARM_UP} warm-up)`);
  console.log(`  paste event to the last pasted row in the DOM: ${ms(toDom)}`);
  console.log(`  paste event to the frame that paints it:       ${ms(toPaint)}`);
  console.log(`  main-thread CPU time, paste to the figures read: ${ms(threadTime)}`);
  console.log(`  load average while measuring: ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  if (PROFILE) {
    console.log(`self time per round, the 25 largest (of the rounds' sampled time):`);
    const total = [...selfTime.values()].reduce((sum, ms) => sum + ms, 0);
    const line = ([name, ms]) =>
      console.log(
        `  ${(ms / ROUNDS).toFixed(1).padStart(7)} ms ${((100 * ms) / total).toFixed(1).padStart(5)}%  ${name}`,
      );
    [...selfTime]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 25)
      .forEach(line);
    console.log('self time per round by file (the engine, the page, the browser itself):');
    const byFile = new Map();
    for (const [name, ms] of selfTime) {
      const file = name.slice(name.lastIndexOf(' ') + 1).replace(/-[\w-]{8}\.(js|wasm):\d+$/, '.$1');
      byFile.set(file, (byFile.get(file) ?? 0) + ms);
    }
    [...byFile]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 8)
      .forEach(line);
  }
} finally {
  await browser.close();
  await server.stop();
}
