// The settings panel and the support dialog in a real Chromium against the real server: theme and
// sounds across a reload, an agent token used by an MCP client, signing out and in, support requests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, signInLocally, startServer, watchConsole } from './harness.mjs';

// The official MCP client, as the server's own tests install it.
const serverTests = join(dirname(fileURLToPath(import.meta.url)), '../../server/tests/package.json');
const requireFromServerTests = createRequire(serverTests);
const { Client } = await import(requireFromServerTests.resolve('@modelcontextprotocol/sdk/client/index.js'));
const { StreamableHTTPClientTransport } = await import(
  requireFromServerTests.resolve('@modelcontextprotocol/sdk/client/streamableHttp.js')
);

let server;
let browser;
let page;

const panel = () => page.getByRole('dialog', { name: 'Settings' });

async function openSettings() {
  await page.keyboard.press(',');
  await panel().waitFor();
}

async function closeSettings() {
  await page.keyboard.press('Escape');
  await panel().waitFor({ state: 'detached' });
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  page = await browser.context.newPage();
  watchConsole(page);
  await signInLocally(page, server.url, 'maya');
  // The new user's empty row is being typed in: "," there is text, so leave the row first.
  await page.keyboard.press('Escape');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('theme and sounds are kept across a reload', async () => {
  await page.getByRole('button', { name: 'settings' }).click();
  await panel().getByText('ma', { exact: true }).waitFor(); // initials of the login
  await panel().getByText('maya', { exact: true }).waitFor();
  await panel().getByText('nubo v0.1').waitFor();
  const themes = panel().getByRole('radiogroup', { name: 'Theme' });
  await themes.getByRole('radio', { name: 'dark' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.className), 'dark');
  const sounds = panel().getByRole('switch', { name: 'Sounds' });
  assert.equal(await sounds.getAttribute('aria-checked'), 'true');
  await sounds.click();
  assert.equal(await sounds.getAttribute('aria-checked'), 'false');
  await closeSettings();

  await page.reload();
  await page.locator('.task-list-item').first().waitFor();
  // The stored theme is applied before the page is drawn.
  assert.equal(await page.evaluate(() => document.documentElement.className), 'dark');
  await page.keyboard.press('Escape');
  await openSettings();
  assert.equal(await panel().getByRole('radio', { name: 'dark' }).getAttribute('aria-checked'), 'true');
  assert.equal(await panel().getByRole('switch', { name: 'Sounds' }).getAttribute('aria-checked'), 'false');
  await panel().getByRole('radio', { name: 'light' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.className), 'light');
  await closeSettings();
});

test('an agent token made in the panel works with an MCP client, and is shown only once', async () => {
  await openSettings();
  const section = panel().getByRole('region', { name: 'MCP Access' });
  await section.getByText('no tokens yet').waitFor();
  await section.getByRole('button', { name: 'Generate API Token' }).click();
  await section.getByText("Save this token — it won't be shown again").waitFor();
  await section.getByText('Last used: never').waitFor();
  const token = await section.getByTestId('mcp-token').textContent();
  assert.match(token, /^nubo_[A-Za-z0-9]{32}$/);
  await section.getByRole('button', { name: 'Hide token' }).click();
  assert.equal(await section.getByTestId('mcp-token').textContent(), `nubo_${'•'.repeat(32)}`);

  await section.getByRole('button', { name: 'Copy MCP config' }).click();
  await section.getByRole('button', { name: 'Copied' }).waitFor();
  const config = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
  assert.deepEqual(config, {
    mcpServers: { nubo: { url: `${server.url}/mcp`, headers: { Authorization: `Bearer ${token}` } } },
  });

  const { url, headers } = config.mcpServers.nubo;
  const client = new Client({ name: 'nubo-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  const result = await client.callTool({ name: 'list_buckets', arguments: {} });
  await client.close();
  assert.ok(!result.isError, JSON.stringify(result.content));
  assert.match(JSON.stringify(result.structuredContent), /"tasks"/);

  // Closed and opened again, the panel no longer has the token; it knows it was used.
  await closeSettings();
  await openSettings();
  await section.getByRole('button', { name: 'Rotate token' }).waitFor();
  assert.equal(await section.getByTestId('mcp-token').count(), 0);
  assert.equal(await section.getByText('Last used: never').count(), 0);

  // Revoking asks first; cancelling keeps the token.
  await section.getByRole('button', { name: 'Revoke' }).click();
  await section.getByRole('button', { name: 'Cancel' }).click();
  await section.getByRole('button', { name: 'Revoke' }).click();
  await section.getByRole('button', { name: 'Revoke token' }).click();
  await section.getByText('no tokens yet').waitFor();
  const refused = await fetch(url, {
    method: 'POST',
    headers: {
      ...headers,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
  });
  assert.equal(refused.status, 401);
  await closeSettings();
});

test('signing out shows the sign-in view, and signing in again opens the outliner', async () => {
  await openSettings();
  await panel().getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in with GitHub' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('nubo:session')), null);
  await signInLocally(page, server.url, 'maya');
  await page.getByRole('button', { name: 'Switch to bucket tasks' }).waitFor();
});

test('support requests are sent to the server, whose ticket is shown, also from the sign-in view', async () => {
  await page.getByRole('button', { name: 'support' }).click();
  let dialog = page.getByRole('dialog', { name: 'Help us improve' });
  await dialog.locator('#support-type').selectOption('bug');
  assert.equal(await dialog.locator('#guest-name').count(), 0);
  const submit = dialog.getByRole('button', { name: 'Submit' });
  assert.equal(await submit.isDisabled(), true);
  await dialog.locator('#support-message').fill('The list jumps');
  let answer = page.waitForResponse((r) => r.url().endsWith('/support'));
  await submit.click();
  let { ticketId } = await (await answer).json();
  let sent = page.getByRole('dialog', { name: 'Thank you!' });
  await sent.getByText(ticketId).waitFor();
  await sent.getByRole('button', { name: 'Done' }).click();

  // Signed out, the form asks for a name and an e-mail.
  await page.evaluate(() => localStorage.removeItem('nubo:session'));
  await page.reload();
  await page.getByRole('button', { name: 'Contact support' }).click();
  dialog = page.getByRole('dialog', { name: 'Help us improve' });
  await dialog.locator('#support-message').fill('How do I share?');
  await dialog.locator('#guest-name').fill('Guest');
  await dialog.locator('#guest-email').fill('guest@example');
  assert.equal(await dialog.getByRole('button', { name: 'Submit' }).isDisabled(), true);
  await dialog.locator('#guest-email').fill('guest@example.org');
  answer = page.waitForResponse((r) => r.url().endsWith('/support'));
  await dialog.getByRole('button', { name: 'Submit' }).click();
  ({ ticketId } = await (await answer).json());
  sent = page.getByRole('dialog', { name: 'Thank you!' });
  await sent.getByText(ticketId).waitFor();
  await sent.getByText('We will reply to your email at guest@example.org within 7 days.').waitFor();
});
