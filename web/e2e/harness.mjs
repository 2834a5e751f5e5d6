// The real pieces for browser tests: the built server serving web/dist from a fresh data folder, and
// Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '../..');
export const SERVER_BIN = process.env.NUBO_SERVER_BIN ?? join(repo, 'build/bin/nubo-server');
export const WEB_DIST = process.env.NUBO_WEB_DIST ?? join(repo, 'web/dist');
export const CHROMIUM = process.env.NUBO_CHROMIUM ?? '/usr/bin/chromium';

/** Starts the server; `port` 0 takes a free one. Resolves once it printed its address. */
export async function startServer({ dataDir, port = 0, env = {} } = {}) {
  const data = dataDir ?? mkdtempSync(join(tmpdir(), 'nubo-e2e-data-'));
  const proc = spawn(SERVER_BIN, ['--data', data, '--port', String(port), '--web', WEB_DIST], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let output = '';
  proc.stderr.on('data', (chunk) => (output += chunk));
  const url = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /listening on (http:\/\/\S+)/.exec(output);
      if (match) resolve(match[1]);
    });
    proc.on('exit', (code) => reject(new Error(`server exited with ${code}: ${output}`)));
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    url,
    port: Number(new URL(url).port),
    dataDir: data,
    output: () => output,
    async stop({ keepData = false } = {}) {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
      if (!keepData) rmSync(data, { recursive: true, force: true });
    },
  };
}

/**
 * A headless Chromium with a fresh profile; one context, so its pages share one device. `device` may
 * set another viewport and touch (`{ viewport, hasTouch, isMobile }`).
 */
export async function launchBrowser(device = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'nubo-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    ...device,
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Collects what a page logs as errors, so a failing test can show it. */
export function watchConsole(page) {
  const lines = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') lines.push(message.text());
  });
  page.on('pageerror', (error) => lines.push(String(error)));
  return lines;
}

/** Signs a user in through the server's local sign-in page and waits for the outliner. */
export async function signInLocally(page, url, username) {
  await page.goto(`${url}/app`);
  await page.getByRole('button', { name: 'Sign in with GitHub' }).click();
  await page.getByLabel('Username').fill(username);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.waitForURL(/\/app$/);
  await page.locator('.task-list-item').first().waitFor({ timeout: 20000 });
}
