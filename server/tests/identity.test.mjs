import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, runToExit, request, signIn } from './harness.mjs';
import { startFakeGitHub, CLIENT_SECRET } from './fake_github.mjs';

/** A request that does not follow redirects, as a browser step. */
async function visit(url, { method = 'GET', form, origin } = {}) {
  const response = await fetch(url, {
    method,
    redirect: 'manual',
    headers: {
      ...(form ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}),
      ...(origin ? { Origin: origin } : {}),
    },
    body: form ? new URLSearchParams(form).toString() : undefined,
  });
  return { status: response.status, location: response.headers.get('location'), text: await response.text() };
}

const CODE_FRAGMENT = /^(\/[^#]*)#nubo-signin=([A-Za-z0-9_-]+)$/;

/** Exchanges the one-time code of a finished browser sign-in for tokens and an api helper. */
async function exchange(server, location) {
  const [, , code] = CODE_FRAGMENT.exec(location);
  const { status, body } = await request(server.url, 'POST', '/auth/exchange', { body: { code } });
  assert.equal(status, 200, JSON.stringify(body));
  return { ...body, code, api: (method, path, options = {}) => request(server.url, method, path, { token: body.idToken, ...options }) };
}

async function localBrowserSignIn(server, username, returnPath = '/app') {
  const done = await visit(`${server.url}/auth/local/form`, {
    method: 'POST',
    form: { username, return: returnPath },
    origin: server.url,
  });
  assert.equal(done.status, 302, done.text);
  return exchange(server, done.location);
}

test('local browser sign-in, tokens, profile and index', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { url } = server;

  await t.test('sign-in starts at the local page, with the return path kept only when it stays here', async () => {
    const cases = [
      ['/app', '/app'],
      ['/app?bucket=1', '/app?bucket=1'],
      ['//evil.example/x', '/app'],
      ['/\\evil.example', '/app'],
      ['https://evil.example/', '/app'],
      ['', '/app'],
      ['/app#nubo-signin=planted', '/app'],
    ];
    for (const [given, kept] of cases) {
      const start = await visit(`${url}/auth/signin?return=${encodeURIComponent(given)}`);
      assert.equal(start.status, 302, given);
      assert.equal(start.location, `/auth/local?return=${encodeURIComponent(kept)}`, given);
    }
    const page = await visit(`${url}/auth/local?return=${encodeURIComponent('/app?a="<b>')}`);
    assert.equal(page.status, 200);
    assert.match(page.text, /<label for="username">Username<\/label>/);
    assert.match(page.text, /<button type="submit">Continue<\/button>/);
    assert.match(page.text, /action="\/auth\/local\/form"/);
    assert.ok(page.text.includes('value="/app?a=&quot;&lt;b&gt;"'), 'the return path is escaped');
  });

  await t.test('the form ends at the return path with a one-time code that is good once', async () => {
    const done = await visit(`${url}/auth/local/form`, {
      method: 'POST',
      form: { username: 'Page-User', return: '/app?x=1' },
      origin: url,
    });
    assert.equal(done.status, 302);
    assert.match(done.location, /^\/app\?x=1#nubo-signin=/);
    const user = await exchange(server, done.location);
    assert.equal(user.expiresIn, 3600);
    const again = await request(url, 'POST', '/auth/exchange', { body: { code: user.code } });
    assert.equal(again.status, 401);
    assert.equal((await request(url, 'POST', '/auth/exchange', { body: { code: 'made-up' } })).status, 401);
    assert.equal((await request(url, 'POST', '/auth/exchange', { body: {} })).status, 400);

    const me = await user.api('GET', '/auth/me');
    assert.deepEqual(me.body, { uid: user.uid, login: 'Page-User' });
  });

  await t.test('a bad username shows the page again; another site cannot post the form', async () => {
    const bad = await visit(`${url}/auth/local/form`, { method: 'POST', form: { username: 'a b', return: '/app' }, origin: url });
    assert.equal(bad.status, 400);
    assert.match(bad.text, /Username/);
    const forged = await visit(`${url}/auth/local/form`, {
      method: 'POST',
      form: { username: 'victim', return: '/app' },
      origin: 'https://evil.example',
    });
    assert.equal(forged.status, 403);
  });

  await t.test('profile: onboarding and the time zone are all the page may set', async () => {
    const user = await localBrowserSignIn(server, 'onboarder');
    assert.deepEqual((await user.api('GET', '/users/me/profile')).body, { onboarded: false, githubUsername: 'onboarder' });
    assert.equal((await user.api('PATCH', '/users/me/profile', { body: { onboarded: true } })).status, 204);
    assert.deepEqual((await user.api('GET', '/users/me/profile')).body, { onboarded: true, githubUsername: 'onboarder' });
    for (const body of [{ githubUsername: 'someone' }, { onboarded: 'yes' }, { onboarded: true, githubUsername: 'x' }]) {
      assert.equal((await user.api('PATCH', '/users/me/profile', { body })).status, 400, JSON.stringify(body));
    }
    assert.equal((await request(url, 'GET', '/users/me/profile')).status, 401);
  });

  await t.test('the login index answers both ways and refuses to index someone else', async () => {
    const octo = await signIn(url, 'Octo');
    const other = await signIn(url, 'other-one');
    for (const login of ['Octo', 'octo', 'OCTO']) {
      const found = await other.api('GET', `/github_usernames/${login}`);
      assert.deepEqual(found.body, { uid: octo.uid, username: 'Octo' }, login);
    }
    assert.equal((await other.api('GET', '/github_usernames/nobody-here')).status, 404);
    assert.deepEqual((await other.api('GET', `/users/${octo.uid}/login`)).body, { username: 'Octo' });
    assert.equal((await other.api('GET', '/users/no-such-uid/login')).status, 404);
    assert.deepEqual((await other.api('GET', `/users/${octo.uid}/public`)).body, { login: 'Octo' });
    assert.equal((await other.api('GET', '/users/no-such-uid/public')).status, 404);

    // Claiming another's login, or pointing one's own at another uid, is refused and changes nothing.
    assert.equal((await other.api('PUT', '/github_usernames/octo', { body: { uid: other.uid, username: 'octo' } })).status, 403);
    assert.equal((await other.api('PUT', '/github_usernames/other-one', { body: { uid: octo.uid } })).status, 403);
    assert.deepEqual((await other.api('GET', '/github_usernames/octo')).body, { uid: octo.uid, username: 'Octo' });
    assert.equal((await other.api('PUT', '/github_usernames/Other-One', { body: { uid: other.uid } })).status, 204);
    assert.equal((await request(url, 'GET', '/github_usernames/octo')).status, 401);
  });

  await t.test('sign-out revokes the refresh token and only its session', async () => {
    const first = await signIn(url, 'leaver');
    const second = await signIn(url, 'leaver');
    assert.equal((await request(url, 'POST', '/auth/signout', { body: { refreshToken: first.refreshToken } })).status, 204);
    assert.equal((await request(url, 'POST', '/auth/refresh', { body: { refreshToken: first.refreshToken } })).status, 401);
    assert.equal((await request(url, 'POST', '/auth/refresh', { body: { refreshToken: second.refreshToken } })).status, 200);
    // Unknown tokens get the same answer, so sign-out says nothing about which tokens exist.
    assert.equal((await request(url, 'POST', '/auth/signout', { body: { refreshToken: 'unknown' } })).status, 204);
    assert.equal((await request(url, 'POST', '/auth/signout', { body: {} })).status, 400);
  });

  await t.test('desktop hand-off: one use, Bearer only, and the token survives the deep link', async () => {
    const user = await signIn(url, 'desk');
    assert.equal((await request(url, 'POST', '/desktop-token')).status, 401);
    let sawSpecial = false;
    for (let i = 0; i < 6; i += 1) {
      const minted = await user.api('POST', '/desktop-token');
      assert.equal(minted.status, 200);
      const { token } = minted.body;
      assert.match(token, /^[A-Za-z0-9+/]+=*$/);
      sawSpecial ||= /[+/=]/.test(token);
      const link = `nubo://auth?token=${encodeURIComponent(token)}`;
      const carried = new URL(link).searchParams.get('token');
      const desktop = await request(url, 'POST', '/auth/desktop', { body: { token: carried } });
      assert.equal(desktop.status, 200);
      assert.equal(desktop.body.uid, user.uid);
      assert.equal((await request(url, 'GET', '/auth/me', { token: desktop.body.idToken })).body.login, 'desk');
      const reused = await request(url, 'POST', '/auth/desktop', { body: { token } });
      assert.equal(reused.status, 401);
    }
    assert.ok(sawSpecial, 'hand-off tokens use the characters links must encode');
    assert.equal((await request(url, 'POST', '/auth/desktop', { body: { token: 'nope' } })).status, 401);
  });

  await t.test('no flags are defined without settings', async () => {
    const flags = await request(url, 'GET', '/flags');
    assert.equal(flags.status, 200);
    assert.deepEqual(flags.body, {});
  });
});

test('flags come from the settings, and only those set', async () => {
  const server = await startServer({ env: { NUBO_FLAGS: 'dueDateEnabled=false, mentionEnabled=true' } });
  try {
    assert.deepEqual((await request(server.url, 'GET', '/flags')).body, { dueDateEnabled: false, mentionEnabled: true });
  } finally {
    await server.stop();
  }
  const bad = await runToExit(['--data', server.dataDir, '--flags', 'settings=true']);
  assert.notEqual(bad.code, 0);
  assert.match(bad.stderr, /unknown flag/);
});

test('support requests are stored with their ticket and listed by the admin command', async () => {
  const server = await startServer();
  let ticketSignedOut;
  let ticketSignedIn;
  let uid;
  try {
    const anonymous = await request(server.url, 'POST', '/support', {
      body: { message: 'The app\nwill not start', email: 'me@example.com' },
    });
    assert.equal(anonymous.status, 200);
    ticketSignedOut = anonymous.body.ticketId;
    assert.match(ticketSignedOut, /^NUBO-[A-Z0-9]{10}$/);
    const user = await signIn(server.url, 'helpme');
    uid = user.uid;
    const signedIn = await user.api('POST', '/support', { body: { message: 'Sync is slow' } });
    ticketSignedIn = signedIn.body.ticketId;
    assert.notEqual(ticketSignedIn, ticketSignedOut);
    for (const body of [{}, { message: '' }, { message: 'x'.repeat(10001) }, { message: 'hi', email: 42 }]) {
      assert.equal((await request(server.url, 'POST', '/support', { body })).status, 400, JSON.stringify(body).slice(0, 40));
    }
    assert.equal((await request(server.url, 'POST', '/support', { token: 'forged', body: { message: 'x' } })).status, 401);
  } finally {
    await server.stop({ remove: false });
  }
  const listed = await runToExit(['--list-support-requests', '--data', server.dataDir]);
  assert.equal(listed.code, 0, listed.stderr);
  const lines = listed.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.deepEqual(
    lines.map(({ ticketId, uid: owner, email, message }) => ({ ticketId, uid: owner, email, message })),
    [
      { ticketId: ticketSignedOut, uid: '', email: 'me@example.com', message: 'The app\nwill not start' },
      { ticketId: ticketSignedIn, uid, email: '', message: 'Sync is slow' },
    ],
  );
});

test('usage events are off by default, announced in the flags when on, and keep nothing personal beyond the uid', async () => {
  const event = { event: 'sign_in_clicked', properties: { method: 'github', desktop: true, name: 'Mona Lisa', email: 'm@x.io' } };
  const off = await startServer();
  try {
    const user = await signIn(off.url, 'counted');
    assert.equal((await user.api('POST', '/events', { body: event })).status, 204);
    assert.equal(existsSync(join(off.dataDir, 'usage-events.jsonl')), false);
  } finally {
    await off.stop();
  }
  const on = await startServer({ env: { NUBO_USAGE_EVENTS: 'on' } });
  try {
    // Pages send events only when the flags say the server keeps them.
    assert.deepEqual((await request(on.url, 'GET', '/flags')).body, { usageEvents: true });
    const user = await signIn(on.url, 'counted');
    assert.equal((await request(on.url, 'POST', '/events', { body: event })).status, 401);
    assert.equal((await user.api('POST', '/events', { body: event })).status, 204);
    assert.equal((await user.api('POST', '/events', { body: { event: 'Bad Name' } })).status, 400);
    const [line] = readFileSync(join(on.dataDir, 'usage-events.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(line.uid, user.uid);
    assert.equal(line.event, 'sign_in_clicked');
    assert.deepEqual(line.properties, { method: 'github', desktop: true });
  } finally {
    await on.stop();
  }
});

/** Walks a browser through GitHub's sign-in; `tamper` may change the authorize address first. */
async function gitHubSignIn(server, fake, githubId, { tamper = (u) => u } = {}) {
  fake.approveAs = githubId;
  const start = await visit(`${server.url}/auth/signin?return=%2Fapp`);
  assert.equal(start.status, 302);
  const authorize = tamper(new URL(start.location));
  const atGitHub = await visit(authorize.toString());
  assert.equal(atGitHub.status, 302);
  return { authorize, callback: atGitHub.location, done: await visit(atGitHub.location) };
}

test('GitHub sign-in against a fake GitHub', async (t) => {
  const fake = await startFakeGitHub();
  const server = await startServer({ env: fake.env });
  t.after(async () => {
    await server.stop();
    await fake.stop();
  });
  fake.users.set(4242, { login: 'mona', name: 'Mona Lisa', email: 'mona@example.com', avatar_url: 'https://avatars.example/4242' });

  await t.test('a full sign-in: state, S256 challenge, code exchange, then the profile and index', async () => {
    const { authorize, done } = await gitHubSignIn(server, fake, 4242);
    assert.equal(authorize.origin + authorize.pathname, `${fake.url}/login/oauth/authorize`);
    assert.equal(authorize.searchParams.get('redirect_uri'), `${server.url}/auth/github/callback`);
    assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256');
    assert.ok(authorize.searchParams.get('state').length >= 32);
    assert.equal(done.status, 302, done.text);
    assert.match(done.location, CODE_FRAGMENT);
    const user = await exchange(server, done.location);
    assert.deepEqual((await user.api('GET', '/auth/me')).body, {
      uid: user.uid,
      login: 'mona',
      name: 'Mona Lisa',
      email: 'mona@example.com',
      avatarUrl: 'https://avatars.example/4242',
    });
    assert.deepEqual((await user.api('GET', '/github_usernames/MONA')).body, { uid: user.uid, username: 'mona' });
    assert.deepEqual((await user.api('GET', '/users/me/profile')).body, { onboarded: false, githubUsername: 'mona' });
    assert.deepEqual((await user.api('GET', `/users/${user.uid}/public`)).body, {
      login: 'mona',
      name: 'Mona Lisa',
      avatarUrl: 'https://avatars.example/4242',
    });
    // The secret went to GitHub in the exchange's body only, never in an address or to the log.
    const exchangeForm = fake.exchanges.at(-1);
    assert.equal(exchangeForm.client_secret, CLIENT_SECRET);
    assert.ok(fake.seen.every(({ url }) => !url.includes(CLIENT_SECRET)));
    assert.ok(!server.stderr().includes(CLIENT_SECRET));
  });

  await t.test('a changed login keeps the account and replaces its old index entry', async () => {
    fake.users.set(77, { login: 'old-name', name: null, email: null, avatar_url: null });
    const before = await exchange(server, (await gitHubSignIn(server, fake, 77)).done.location);
    fake.users.set(77, { login: 'New-Name', name: 'Renamed', email: null, avatar_url: null });
    const after = await exchange(server, (await gitHubSignIn(server, fake, 77)).done.location);
    assert.equal(after.uid, before.uid);
    assert.equal((await after.api('GET', '/github_usernames/old-name')).status, 404);
    assert.deepEqual((await after.api('GET', '/github_usernames/new-name')).body, { uid: after.uid, username: 'New-Name' });
    assert.deepEqual((await after.api('GET', '/users/me/profile')).body.githubUsername, 'New-Name');
    assert.deepEqual((await after.api('GET', `/users/${after.uid}/login`)).body, { username: 'New-Name' });
    // The same login in other capitals rewrites the entry in place.
    fake.users.set(77, { login: 'new-NAME', name: 'Renamed', email: null, avatar_url: null });
    await exchange(server, (await gitHubSignIn(server, fake, 77)).done.location);
    assert.deepEqual((await after.api('GET', '/github_usernames/NEW-name')).body, { uid: after.uid, username: 'new-NAME' });
  });

  await t.test('an unknown or replayed state, and a PKCE mismatch, end without a sign-in', async () => {
    const { callback, done } = await gitHubSignIn(server, fake, 4242);
    assert.equal(done.status, 302);
    const replayed = await visit(callback);
    assert.equal(replayed.status, 400);
    assert.equal(replayed.location, null);

    const forgedState = await gitHubSignIn(server, fake, 4242, {
      tamper: (u) => (u.searchParams.set('state', 'attacker-chosen'), u),
    });
    assert.equal(forgedState.done.status, 400);

    const wrongChallenge = await gitHubSignIn(server, fake, 4242, {
      tamper: (u) => (u.searchParams.set('code_challenge', 'A'.repeat(43)), u),
    });
    assert.equal(fake.exchanges.at(-1).code_verifier.length >= 43, true);
    assert.equal(wrongChallenge.done.status, 502);
    assert.equal(wrongChallenge.done.location, null);
  });

  await t.test('declining at GitHub returns to the page without a code', async () => {
    const { done } = await gitHubSignIn(server, fake, null);
    assert.equal(done.status, 302);
    assert.equal(done.location, '/app');
  });

  await t.test('local sign-in is off while a GitHub app is configured', async () => {
    assert.equal((await request(server.url, 'POST', '/auth/local', { body: { username: 'mona' } })).status, 404);
    assert.equal((await visit(`${server.url}/auth/local`)).status, 404);
    const form = await visit(`${server.url}/auth/local/form`, { method: 'POST', form: { username: 'mona' }, origin: server.url });
    assert.equal(form.status, 404);
  });
});

test('a GitHub app without its secret does not start, and the secret can come from a file', async () => {
  const fake = await startFakeGitHub();
  try {
    const { NUBO_GITHUB_CLIENT_SECRET: secret, ...withoutSecret } = fake.env;
    const refused = await runToExit(['--data', '/tmp/nubo-identity-unused', '--port', '0'], withoutSecret);
    assert.notEqual(refused.code, 0);
    assert.match(refused.stderr, /client secret/);

    const probe = await startServer();
    const secretFile = join(probe.dataDir, 'github-secret');
    await import('node:fs').then(({ writeFileSync }) => writeFileSync(secretFile, `${secret}\n`, { mode: 0o600 }));
    await probe.stop({ remove: false });
    const server = await startServer({
      dataDir: probe.dataDir,
      env: { ...withoutSecret, NUBO_GITHUB_CLIENT_SECRET_FILE: secretFile },
    });
    try {
      fake.users.set(5, { login: 'filed', name: null, email: null, avatar_url: null });
      const { done } = await gitHubSignIn(server, fake, 5);
      assert.equal(done.status, 302, done.text);
      assert.match(done.location, CODE_FRAGMENT);
    } finally {
      await server.stop();
    }
  } finally {
    await fake.stop();
  }
});
