// Browser timing of pasting a 1,000-line indented outline into a row, for docs/PERFORMANCE.md. Not a
// test: it prints figures. Each round pastes into the focused row of the onboarding bucket and measures
// from the paste event to the last pasted row in the DOM and to the frame that paints it; an undo puts
// the list back between rounds. Beside wall time it reports the page's main-thread CPU time (Chromium's
// ThreadTime metric), since wall time on a shared, loaded machine says more about the machine. Run from web/ after `make build`: node e2e/perf-paste.mjs
import { launchBrowser, startServer } from './harness.mjs';
import { signIn, waitForRows } from './rows.mjs';

const LINES = 1000;
const ROUNDS = 12;
const WARM_UP = 2;

/** An outline of `LINES` lines four levels deep, a token or two on every tenth line. */
function outline(round) {
  return Array.from({ length: LINES }, (_, i) => {
    const tokens = i % 10 === 0 ? ' #ops !high' : '';
    return `${'\t'.repeat(i % 4)}R${round} line ${i}${tokens}`;
  }).join('\n');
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
  for (let round = 0; round < ROUNDS + WARM_UP; round++) {
    const text = outline(round);
    const last = `R${round} line ${LINES - 1}`;
    const cpuBefore = await mainThreadTime();
    const timing = await page.evaluate(
      ({ text, last }) =>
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
            requestAnimationFrame(() => resolve({ dom, paint: performance.now() - began }));
          });
          observer.observe(document.querySelector('[role=tree]'), {
            childList: true,
            subtree: true,
            characterData: true,
          });
          const data = new DataTransfer();
          data.setData('text/plain', text);
          const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
          const began = performance.now();
          document.activeElement.dispatchEvent(event);
        }),
      { text, last },
    );
    if (round >= WARM_UP) {
      toDom.push(timing.dom);
      toPaint.push(timing.paint);
      threadTime.push((await mainThreadTime()) - cpuBefore);
    }
    await waitForRows(page, (r) => r.length > start.length);
    await page.keyboard.press('Control+z');
    await waitForRows(page, (r) => r.length === start.length, { timeout: 30000 });
  }
  const ms = (values) =>
    `median ${percentile(values, 50).toFixed(1)} ms, p90 ${percentile(values, 90).toFixed(1)} ms, ` +
    `max ${Math.max(...values).toFixed(1)} ms`;
  console.log(`paste of a ${LINES}-line outline (${ROUNDS} rounds after ${WARM_UP} warm-up)`);
  console.log(`  paste event to the last pasted row in the DOM: ${ms(toDom)}`);
  console.log(`  paste event to the frame that paints it:       ${ms(toPaint)}`);
  console.log(`  main-thread CPU time from paste to that frame:  ${ms(threadTime)}`);
  console.log(`  load average while measuring: ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
} finally {
  await browser.close();
  await server.stop();
}
