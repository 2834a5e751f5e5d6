import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, request, signIn, createBucket, share, DIRECTORY } from './harness.mjs';

const members = (bucketId) => `/parties/bucket-party/${bucketId}/members`;

test('buckets', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'owner');
  const member = await signIn(server.url, 'member');
  const outsider = await signIn(server.url, 'outsider');

  await t.test('create makes the caller owner; list shows role and member count', async () => {
    const bucketId = await createBucket(owner, 'work');
    const { body } = await owner.api('GET', DIRECTORY);
    const bucket = body.buckets.find((b) => b.bucketId === bucketId);
    assert.deepEqual({ ...bucket, joinedAt: 0 }, { bucketId, name: 'work', isOwner: true, memberCount: 1, joinedAt: 0 });
    // The follow-up owner membership request of the client is accepted, and changes nothing.
    const confirm = await owner.api('POST', members(bucketId), { body: { uid: owner.uid, role: 'owner', username: 'owner' } });
    assert.equal(confirm.status, 200);
    assert.equal((await owner.api('GET', members(bucketId))).body.members.length, 1);
  });

  await t.test('nobody can make themselves or others members by request', async () => {
    const bucketId = await createBucket(owner, 'private');
    const cases = [
      [outsider, { uid: outsider.uid, role: 'owner', username: 'outsider' }, 403],
      [owner, { uid: outsider.uid, role: 'owner', username: 'outsider' }, 403],
      [owner, {}, 400],
    ];
    for (const [who, body, status] of cases) {
      assert.equal((await who.api('POST', members(bucketId), { body })).status, status, JSON.stringify(body));
    }
    const list = await owner.api('GET', members(bucketId));
    assert.deepEqual(list.body.members.map((m) => m.uid), [owner.uid]);
  });

  await t.test('owner renames and deletes; members and outsiders may not', async () => {
    const bucketId = await createBucket(owner, 'shared');
    await share(owner, member, bucketId);
    assert.equal((await member.api('PATCH', DIRECTORY, { body: { bucketId, name: 'mine' } })).status, 403);
    assert.equal((await outsider.api('PATCH', DIRECTORY, { body: { bucketId, name: 'mine' } })).status, 403);
    assert.equal((await outsider.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 403);
    assert.equal((await owner.api('PATCH', DIRECTORY, { body: { bucketId, name: '' } })).status, 400);
    assert.equal((await owner.api('PATCH', DIRECTORY, { body: { bucketId, name: 'x'.repeat(201) } })).status, 400);
    assert.equal((await owner.api('PATCH', DIRECTORY, { body: { bucketId, name: 'renamed' } })).status, 200);
    const seen = (await member.api('GET', DIRECTORY)).body.buckets.find((b) => b.bucketId === bucketId);
    assert.deepEqual([seen.name, seen.isOwner, seen.memberCount], ['renamed', false, 2]);

    assert.equal((await owner.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 200);
    for (const who of [owner, member]) {
      const { body } = await who.api('GET', DIRECTORY);
      assert.ok(!body.buckets.some((b) => b.bucketId === bucketId));
    }
    assert.equal((await owner.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 404);
  });

  await t.test('a member leaves through the same DELETE, and the bucket stays for the owner', async () => {
    const bucketId = await createBucket(owner, 'team');
    await share(owner, member, bucketId);
    assert.equal((await member.api('DELETE', DIRECTORY, { body: { bucketId } })).status, 200);
    assert.ok(!(await member.api('GET', DIRECTORY)).body.buckets.some((b) => b.bucketId === bucketId));
    assert.ok((await owner.api('GET', DIRECTORY)).body.buckets.some((b) => b.bucketId === bucketId));
    assert.equal((await member.api('GET', members(bucketId))).status, 403);
  });

  await t.test('malformed requests get 400 and unknown paths 404', async () => {
    assert.equal((await owner.api('POST', DIRECTORY, { raw: 'not json' })).status, 400);
    assert.equal((await owner.api('POST', DIRECTORY, { body: { name: 7 } })).status, 400);
    assert.equal((await owner.api('POST', DIRECTORY, { body: { action: 'explode' } })).status, 400);
    assert.equal((await owner.api('DELETE', DIRECTORY, { body: {} })).status, 400);
    assert.equal((await owner.api('GET', '/parties/bucket-party/not-an-id/members')).status, 404);
    assert.equal((await owner.api('GET', '/nowhere')).status, 404);
  });

  await t.test('oversized bodies get 413 and store nothing', async () => {
    const before = (await owner.api('GET', DIRECTORY)).body.buckets.length;
    const huge = JSON.stringify({ name: 'x'.repeat(2 * 1024 * 1024) });
    const { status } = await owner.api('POST', DIRECTORY, { raw: huge });
    assert.equal(status, 413);
    assert.equal((await owner.api('GET', DIRECTORY)).body.buckets.length, before);
  });
});

test('members', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'Boss');
  const alice = await signIn(server.url, 'alice');
  const bob = await signIn(server.url, 'bob');
  const bucketId = await createBucket(owner);
  await share(owner, alice, bucketId);
  await share(owner, bob, bucketId);

  await t.test('members list each other with role, login and joined_at', async () => {
    const { status, body } = await alice.api('GET', members(bucketId));
    assert.equal(status, 200);
    assert.deepEqual(
      body.members.map((m) => [m.uid, m.role, m.username, typeof m.joined_at]),
      [
        [owner.uid, 'owner', 'Boss', 'number'],
        [alice.uid, 'member', 'alice', 'number'],
        [bob.uid, 'member', 'bob', 'number'],
      ],
    );
  });

  await t.test('only the owner removes others; a member may remove only themselves', async () => {
    assert.equal((await alice.api('DELETE', `${members(bucketId)}/${bob.uid}`)).status, 403);
    assert.equal((await alice.api('DELETE', `${members(bucketId)}/${owner.uid}`)).status, 403);
    assert.equal((await owner.api('DELETE', `${members(bucketId)}/${owner.uid}`)).status, 400);
    assert.equal((await owner.api('DELETE', `${members(bucketId)}/${bob.uid}`)).status, 200);
    assert.equal((await owner.api('DELETE', `${members(bucketId)}/${bob.uid}`)).status, 404);
    assert.equal((await bob.api('GET', members(bucketId))).status, 403);
    assert.equal((await alice.api('DELETE', `${members(bucketId)}/${alice.uid}`)).status, 200);
    const left = await owner.api('GET', members(bucketId));
    assert.deepEqual(left.body.members.map((m) => m.uid), [owner.uid]);
  });
});

test('invites', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await signIn(server.url, 'inviter');
  const guest = await signIn(server.url, 'Guest');
  const other = await signIn(server.url, 'other');
  const bucketId = await createBucket(owner, 'plans');
  const invite = (body) => owner.api('POST', DIRECTORY, { body: { action: 'send-invite', bucketId, ...body } });

  await t.test('an invite carries the server\'s own names, whatever the body claims', async () => {
    const sent = await invite({ targetUid: guest.uid, targetUsername: 'admin', bucketName: 'fake', fromUsername: 'ceo' });
    assert.equal(sent.status, 200);
    assert.equal(sent.body.ok, true);
    const { body } = await guest.api('GET', `${DIRECTORY}?invites`);
    assert.equal(body.invites.length, 1);
    const [got] = body.invites;
    assert.deepEqual([got.id, got.bucketName, got.fromUsername, typeof got.createdAt], [sent.body.inviteId, 'plans', 'inviter', 'number']);
    assert.deepEqual((await other.api('GET', `${DIRECTORY}?invites`)).body.invites, []);
  });

  await t.test('refusals name their reason', async () => {
    await share(owner, other, bucketId);
    const cases = [
      [{ targetUid: 'no-such-user' }, 'not_found'],
      [{ targetUsername: 'nobody-here' }, 'not_found'],
      [{ targetUid: owner.uid }, 'self_invite'],
      [{ targetUid: other.uid }, 'already_member'],
      [{ targetUid: guest.uid }, 'already_invited'],
    ];
    for (const [body, reason] of cases) {
      const sent = await invite(body);
      assert.equal(sent.body.ok, false, reason);
      assert.equal(sent.body.reason, reason);
    }
    // Only an owner invites.
    const byMember = await other.api('POST', DIRECTORY, { body: { action: 'send-invite', bucketId, targetUid: guest.uid } });
    assert.equal(byMember.status, 403);
    assert.notEqual(byMember.body.ok, true);
  });

  await t.test('a login finds the invitee in any letter case', async () => {
    const newcomer = await signIn(server.url, 'NewComer');
    const sent = await invite({ targetUsername: 'newcomer' });
    assert.equal(sent.body.ok, true);
    assert.equal((await newcomer.api('GET', `${DIRECTORY}?invites`)).body.invites.length, 1);
  });

  await t.test('only the invitee answers; accept joins, decline does not', async () => {
    const { body } = await guest.api('GET', `${DIRECTORY}?invites`);
    const inviteId = body.invites[0].id;
    for (const action of ['accept-invite', 'decline-invite']) {
      const stolen = await other.api('POST', DIRECTORY, { body: { action, inviteId } });
      assert.equal(stolen.status, 403, action);
    }
    const accepted = await guest.api('POST', DIRECTORY, { body: { action: 'accept-invite', inviteId } });
    assert.equal(accepted.status, 200);
    assert.ok((await guest.api('GET', DIRECTORY)).body.buckets.some((b) => b.bucketId === bucketId && !b.isOwner));
    assert.deepEqual((await guest.api('GET', `${DIRECTORY}?invites`)).body.invites, []);
    assert.equal((await guest.api('POST', DIRECTORY, { body: { action: 'accept-invite', inviteId } })).status, 404);

    const decliner = await signIn(server.url, 'decliner');
    const sent = await invite({ targetUid: decliner.uid });
    const declined = await decliner.api('POST', DIRECTORY, { body: { action: 'decline-invite', inviteId: sent.body.inviteId } });
    assert.equal(declined.status, 200);
    assert.ok(!(await decliner.api('GET', DIRECTORY)).body.buckets.some((b) => b.bucketId === bucketId));
    assert.deepEqual((await decliner.api('GET', `${DIRECTORY}?invites`)).body.invites, []);
  });

  await t.test('sending is rate limited per owner', async () => {
    const spammer = await signIn(server.url, 'spammer');
    const spamBucket = await createBucket(spammer);
    const reasons = [];
    for (let i = 0; i < 22; i++) {
      const target = await signIn(server.url, `target-${i}`);
      const sent = await spammer.api('POST', DIRECTORY, { body: { action: 'send-invite', bucketId: spamBucket, targetUid: target.uid } });
      reasons.push(sent.body.ok ? 'ok' : sent.body.reason);
    }
    assert.deepEqual(reasons, [...Array(20).fill('ok'), 'rate_limited', 'rate_limited']);
  });
});

test('agent tokens', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const user = await signIn(server.url, 'agent-user');
  const path = `${DIRECTORY}/tokens`;

  assert.deepEqual((await user.api('GET', path)).body, { exists: false });
  const first = await user.api('POST', path);
  assert.equal(first.status, 200);
  assert.match(first.body.token, /^nubo_[A-Za-z0-9]{32}$/);
  assert.equal(typeof first.body.createdAt, 'number');
  const info = (await user.api('GET', path)).body;
  assert.deepEqual(info, { exists: true, createdAt: first.body.createdAt, lastUsed: null });
  // Shown once: nothing the server answers afterwards holds it.
  assert.ok(!JSON.stringify(info).includes(first.body.token));
  const second = await user.api('POST', path);
  assert.notEqual(second.body.token, first.body.token);
  assert.equal((await user.api('DELETE', path)).status, 200);
  assert.deepEqual((await user.api('GET', path)).body, { exists: false });
  assert.equal((await request(server.url, 'GET', path)).status, 401);
});

test('CORS and origins', async (t) => {
  const server = await startServer({ args: ['--origins', 'https://nubo.example'] });
  t.after(() => server.stop());
  const user = await signIn(server.url, 'corsy');

  const allowed = await user.api('GET', DIRECTORY, { headers: { Origin: 'https://nubo.example' } });
  assert.equal(allowed.status, 200);
  assert.equal(allowed.headers.get('access-control-allow-origin'), 'https://nubo.example');
  for (const origin of [server.url, 'nubo://app']) {
    const own = await user.api('GET', DIRECTORY, { headers: { Origin: origin } });
    assert.equal(own.headers.get('access-control-allow-origin'), origin);
  }

  const foreign = await user.api('GET', DIRECTORY, { headers: { Origin: 'https://evil.example' } });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.headers.get('access-control-allow-origin'), null);

  const preflight = await request(server.url, 'OPTIONS', DIRECTORY, { headers: { Origin: 'https://nubo.example' } });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers.get('access-control-allow-headers'), /Authorization/);
  const badPreflight = await request(server.url, 'OPTIONS', DIRECTORY, { headers: { Origin: 'https://evil.example' } });
  assert.equal(badPreflight.status, 403);
});
