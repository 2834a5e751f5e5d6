// Puts a signed-in user and bucket contents in place before a page opens, through the server's own
// endpoints and the bucket's room, as a page of another device would have left them.
import WebSocket from 'ws';

async function post(server, path, body, token) {
  const response = await fetch(server.url + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json();
}

/** Signs `username` in locally; answers the tokens the page keeps. */
export const signInLocally = (server, username) => post(server, '/auth/local', { username });

export async function createBucket(server, tokens, name) {
  const { bucketId } = await post(server, '/parties/user-directory/global', { name }, tokens.idToken);
  return bucketId;
}

let serial = 0;
/** A full task record; `fields` overrides. Ids are fresh per call. */
export function taskRecord(title, fields = {}) {
  const n = ++serial;
  const now = Date.now();
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    title,
    status: 'todo',
    depth: 0,
    pos: n * 1000,
    parentId: null,
    notes: null,
    tags: [],
    priority: null,
    dueDate: null,
    assignee: null,
    createdAt: now,
    updatedAt: now,
    ...fields,
  };
}

/** Local midnight `offset` days from today, as the page's calendar counts days. */
export function dayFromToday(offset) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset).getTime();
}

/** Opens the bucket's room as `tokens`' user, sends the messages and waits for each one's answer. */
export async function roomSession(server, tokens, bucketId) {
  const url = new URL(`/parties/bucket-party/${bucketId}`, server.url);
  url.protocol = 'ws:';
  url.search = new URLSearchParams({ _pk: `seed-${Math.random()}`, token: tokens.idToken }).toString();
  const socket = new WebSocket(url);
  const messages = [];
  let closed = null;
  let wake = () => {};
  socket.on('message', (data) => {
    messages.push(JSON.parse(String(data)));
    wake();
  });
  socket.on('close', (code, reason) => {
    closed = `closed ${code} ${reason}`;
    wake();
  });
  // A refusal or a close ends the wait with what the room said, rather than waiting for ever.
  const next = async (type) => {
    for (;;) {
      const index = messages.findIndex((m) => m.type === type);
      if (index >= 0) return messages.splice(index, 1)[0];
      const refusal = messages.find((m) => m.type === 'error');
      if (refusal || closed) throw new Error(`room: ${JSON.stringify(refusal ?? closed)}`);
      await new Promise((resolve) => (wake = resolve));
    }
  };
  await next('snapshot');
  return {
    next,
    send: (message) => socket.send(JSON.stringify(message)),
    close: () => socket.close(),
  };
}

export async function addTasks(server, tokens, bucketId, tasks) {
  const room = await roomSession(server, tokens, bucketId);
  for (let i = 0; i < tasks.length; i += 1000) {
    room.send({ type: 'createBatch', tasks: tasks.slice(i, i + 1000) });
    await room.next('ack');
  }
  room.close();
}

/** Makes `page` signed in as `tokens`' user with `bucketId` open, without going through sign-in. */
export async function enterSignedIn(page, server, tokens, bucketId, username) {
  await page.goto(`${server.url}/404`);
  await page.evaluate(
    ({ t, bucketId, username }) => {
      localStorage.setItem(
        'nubo:session',
        JSON.stringify({
          uid: t.uid,
          idToken: t.idToken,
          refreshToken: t.refreshToken,
          expiresAt: Date.now() + 3600e3,
          user: { uid: t.uid, email: null, displayName: username, login: username },
        }),
      );
      localStorage.setItem('nubo:activeBucketId', bucketId);
      localStorage.setItem('nubo:sounds_enabled', '0');
    },
    { t: tokens, bucketId, username },
  );
  await page.goto(`${server.url}/app`);
}

const DIRECTORY = '/parties/user-directory/global';

/** Invites `member` to the owner's bucket and accepts for them. */
export async function shareBucket(server, owner, member, bucketId) {
  const sent = await post(
    server,
    DIRECTORY,
    { action: 'send-invite', bucketId, targetUid: member.uid },
    owner.idToken,
  );
  if (!sent.ok) throw new Error(`invite failed: ${JSON.stringify(sent)}`);
  await post(server, DIRECTORY, { action: 'accept-invite', inviteId: sent.inviteId }, member.idToken);
}

/** An assistant of `tokens`' user: calls /mcp tools with the user's agent token. */
export async function assistantOf(server, tokens) {
  const { token } = await post(server, `${DIRECTORY}/tokens`, {}, tokens.idToken);
  let id = 0;
  return async (name, args) => {
    const response = await fetch(`${server.url}/mcp`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        Authorization: `Bearer ${token}`,
      },
      body: JSON.stringify({
        jsonrpc: '2.0',
        id: ++id,
        method: 'tools/call',
        params: { name, arguments: args },
      }),
    });
    const body = await response.json();
    if (body.error || body.result?.isError) throw new Error(`${name}: ${JSON.stringify(body)}`);
    return body.result.structuredContent;
  };
}
