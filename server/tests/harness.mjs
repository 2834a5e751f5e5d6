// Starts the real nubo-server on a free loopback port with a fresh data folder, and talks to it over real
// HTTP and WebSocket.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
export const SERVER_BIN = process.env.NUBO_SERVER_BIN ?? join(here, '../../build/bin/nubo-server');

/**
 * With NUBO_TEST_POSTGRES set (ctest's server_integration_postgres), every data folder gets a fresh
 * database of its own on the test PostgreSQL server, kept as long as the folder: a server started again
 * on the same folder finds what it stored.
 */
const postgresState = process.env.NUBO_TEST_POSTGRES;
export const POSTGRES = postgresState
  ? {
      url: readFileSync(join(postgresState, 'url'), 'utf8').trim(),
      passwordFile: join(postgresState, 'password'),
      password: readFileSync(join(postgresState, 'password'), 'utf8').trim(),
    }
  : null;
const databases = new Map(); // data folder -> database name

/** Runs SQL on the test server's maintenance database. */
export function postgresAdmin(sql) {
  const result = spawnSync('psql', [POSTGRES.url, '-q', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    env: { ...process.env, PGPASSWORD: POSTGRES.password },
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`psql failed: ${result.stderr}`);
}

/** The address of a database on the test server. */
export function postgresUrl(name) {
  return POSTGRES.url.replace(/\/[^/]*$/, `/${name}`);
}

/** The options that put a server of `dataDir` on its database, made on first use. */
function databaseArgs(dataDir, args, env) {
  if (!POSTGRES || args.includes('--database') || env.NUBO_DATABASE_URL) return [];
  if (!databases.has(dataDir)) {
    const name = `nubo_it_${crypto.randomUUID().replaceAll('-', '')}`;
    postgresAdmin(`CREATE DATABASE ${name}`);
    databases.set(dataDir, name);
  }
  return ['--database', postgresUrl(databases.get(dataDir)), '--database-password-file', POSTGRES.passwordFile];
}

function dropDatabase(dataDir) {
  const name = databases.get(dataDir);
  if (!name) return;
  databases.delete(dataDir);
  postgresAdmin(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
}

/** Runs the server until `stop`; resolves once it printed its address. */
export async function startServer({ args = [], env = {}, dataDir } = {}) {
  const data = dataDir ?? mkdtempSync(join(tmpdir(), 'nubo-server-test-'));
  const database = databaseArgs(data, args, env);
  const proc = spawn(SERVER_BIN, ['--data', data, '--port', '0', ...database, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    proc.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /listening on (http:\/\/\S+)/.exec(stdout);
      if (match) resolve(match[1]);
    });
    proc.on('exit', (code) => reject(new Error(`server exited with ${code}: ${stderr}`)));
  });
  // 'close' rather than 'exit': it comes once the process's output has been read to its end.
  const exited = new Promise((resolve) => proc.on('close', (code, signal) => resolve({ code, signal })));
  return {
    url,
    dataDir: data,
    proc,
    stderr: () => stderr,
    /** Ends the server; the data folder stays unless `remove` is set. */
    async stop({ signal = 'SIGTERM', remove = true } = {}) {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      const result = await exited;
      if (remove) {
        rmSync(data, { recursive: true, force: true });
        dropDatabase(data);
      }
      // A sanitized build reports leaks and faults here; a test whose server had one fails.
      const report = /(ERROR: \w+Sanitizer|runtime error:)[^]*/.exec(stderr);
      if (report) throw new Error(`the server reported:\n${report[0].slice(0, 4000)}`);
      return result;
    },
  };
}

/** Runs the executable to its end and collects what it printed. */
export function runToExit(args, env = {}) {
  // A known data folder's server runs on that folder's database.
  const dataAt = args.indexOf('--data');
  if (dataAt >= 0 && databases.has(args[dataAt + 1])) args = [...args, ...databaseArgs(args[dataAt + 1], args, env)];
  return new Promise((resolve) => {
    const proc = spawn(SERVER_BIN, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (chunk) => (stdout += chunk));
    proc.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
    proc.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

/** One JSON request; resolves to { status, body, headers } with the body parsed when it is JSON. */
export async function request(url, method, path, { token, body, headers = {}, raw } = {}) {
  const response = await fetch(url + path, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
  const text = await response.text();
  let parsed = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    // not JSON; keep the text
  }
  return { status: response.status, body: parsed, headers: response.headers };
}

/** Signs in locally and returns the token pair with an `api` helper bound to the ID token. */
export async function signIn(url, username) {
  const { status, body } = await request(url, 'POST', '/auth/local', { body: { username } });
  if (status !== 200) throw new Error(`sign-in of ${username} failed: ${status} ${JSON.stringify(body)}`);
  return {
    ...body,
    api: (method, path, options = {}) => request(url, method, path, { token: body.idToken, ...options }),
  };
}

export const DIRECTORY = '/parties/user-directory/global';

/** Makes a bucket owned by `user` and returns its id. */
export async function createBucket(user, name = 'tasks') {
  const { status, body } = await user.api('POST', DIRECTORY, { body: { name } });
  if (status !== 200) throw new Error(`createBucket failed: ${status}`);
  return body.bucketId;
}

/** Owner invites member, member accepts. */
export async function share(owner, member, bucketId) {
  const sent = await owner.api('POST', DIRECTORY, {
    body: { action: 'send-invite', bucketId, targetUid: member.uid },
  });
  if (!sent.body.ok) throw new Error(`invite failed: ${JSON.stringify(sent.body)}`);
  const accepted = await member.api('POST', DIRECTORY, {
    body: { action: 'accept-invite', inviteId: sent.body.inviteId },
  });
  if (accepted.status !== 200) throw new Error(`accept failed: ${accepted.status}`);
}

/**
 * A room connection that records every message and close, with waits on them.
 */
export class RoomClient {
  constructor(url, bucketId, token, { pk = crypto.randomUUID(), headers } = {}) {
    this.pk = pk;
    this.messages = [];
    this.closed = null;
    this.waiters = [];
    const wsUrl = url.replace(/^http/, 'ws') + `/parties/bucket-party/${bucketId}?_pk=${pk}&token=${token}`;
    this.ws = new WebSocket(wsUrl, { headers });
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
      this.ws.once('unexpected-response', (_req, res) => reject(new Error(`upgrade refused: ${res.statusCode}`)));
    });
    this.opened.catch(() => {});
    this.ws.on('message', (data) => {
      this.messages.push(JSON.parse(data.toString()));
      this.wake();
    });
    this.ws.on('close', (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.wake();
    });
    this.ws.on('error', () => {});
  }

  wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  /** Resolves once `predicate(messages)` holds, or rejects after `timeoutMs`. */
  waitFor(predicate, what = 'condition', timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const result = predicate(this.messages, this.closed);
        if (result) {
          this.waiters = this.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(result);
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out waiting for ${what}; got ${JSON.stringify(this.messages).slice(0, 2000)}`));
      }, timeoutMs);
      this.waiters.push(check);
      check();
    });
  }

  /** The n-th message of a type (0-based), once it arrives. */
  nth(type, n = 0, timeoutMs) {
    return this.waitFor((messages) => messages.filter((m) => m.type === type)[n], `${type} #${n}`, timeoutMs);
  }

  waitClose(timeoutMs) {
    return this.waitFor((_m, closed) => closed, 'close', timeoutMs);
  }

  send(message) {
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  close() {
    this.ws.close();
  }
}

let clock = Date.now();
/** A well-formed task; later calls get later times. */
export function makeTask(fields = {}) {
  clock += 1;
  return {
    id: crypto.randomUUID(),
    title: '',
    status: 'draft',
    depth: 0,
    pos: 1000,
    parentId: null,
    notes: null,
    tags: [],
    priority: null,
    dueDate: null,
    assignee: null,
    createdAt: clock,
    updatedAt: clock,
    ...fields,
  };
}
