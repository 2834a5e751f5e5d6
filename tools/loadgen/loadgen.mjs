// Load generator for the room server. Drives nubo-server and the baseline relay the same way and reports
// latency and throughput side by side.
//
//   node tools/loadgen/loadgen.mjs idle  [--connections 10000] [--rooms 1000]
//   node tools/loadgen/loadgen.mjs load  [--rooms 100] [--clients 10] [--rate 5] [--seconds 20]
//   node tools/loadgen/loadgen.mjs max   [--rooms 20] [--clients 5] [--window 8] [--seconds 15]
//   add --target nubo | relay | both (default both)
//
// Each client owns one task and sends updates of its title carrying the send time; every receiving client
// measures delivery latency (send to receipt, one clock, one process). "max" keeps each client's
// unconfirmed updates at --window and counts the updates the server confirms per second.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '../..');
const mode = process.argv[2] ?? 'load';
const options = Object.fromEntries(
  process.argv.slice(3).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const num = (name, fallback) => Number(options[name] ?? fallback);
const target = options.target ?? 'both';

function startProcess(command, args, pattern) {
  const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const match = pattern.exec(out);
      if (match) resolve({ proc, url: match[1] });
    });
    proc.on('exit', (code) => reject(new Error(`${command} exited with ${code}`)));
  });
}

async function startNubo() {
  const data = mkdtempSync(join(tmpdir(), 'nubo-loadgen-'));
  const server = await startProcess(join(root, 'build/bin/nubo-server'), ['--data', data, '--port', '0'], /listening on (http:\/\/\S+)/);
  return { ...server, cleanup: () => rmSync(data, { recursive: true, force: true }) };
}

async function startRelay() {
  const server = await startProcess(process.execPath, [join(here, 'baseline-relay.mjs'), '0'], /listening on (http:\/\/\S+)/);
  return { ...server, cleanup: () => {} };
}

async function post(url, path, token, body) {
  const response = await fetch(url + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return response.json();
}

/** Buckets to use: real ones on nubo, made-up ids on the relay. */
async function prepare(kind, url, rooms) {
  if (kind === 'relay') return { token: 'none', buckets: Array.from({ length: rooms }, () => crypto.randomUUID()) };
  const { idToken } = await post(url, '/auth/local', null, { username: 'loadgen' });
  const buckets = [];
  for (let i = 0; i < rooms; i++) buckets.push((await post(url, '/parties/user-directory/global', idToken, { name: `load ${i}` })).bucketId);
  return { token: idToken, buckets };
}

function rssMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Client {
  constructor(url, bucketId, token, stats) {
    this.pk = crypto.randomUUID();
    this.taskId = crypto.randomUUID();
    this.stats = stats;
    this.pending = 0;
    this.counter = 0;
    const wsUrl = `${url.replace(/^http/, 'ws')}/parties/bucket-party/${bucketId}?_pk=${this.pk}&token=${token}`;
    this.ws = new WebSocket(wsUrl, { perMessageDeflate: false });
    this.ready = new Promise((resolve, reject) => {
      this.ws.on('message', (data) => {
        const text = data.toString();
        if (text.startsWith('{"type":"snapshot"')) return resolve();
        this.receive(text);
      });
      this.ws.on('error', reject);
      this.ws.on('close', (code) => { if (!this.stats.stopping) this.stats.closed.push(code); });
    });
  }

  receive(text) {
    // Read the send time out of the text rather than parsing it whole: at tens of thousands of deliveries a
    // second, parsing in the one-threaded generator would be what is measured.
    if (!text.startsWith('{"type":"patch"')) return;
    const at = text.indexOf('"title":"t:');
    if (at < 0) return;
    const space = text.indexOf(' ', at);
    const sentAt = Number(text.slice(at + 11, space));
    if (this.stats.measuring && sentAt >= this.stats.measureFrom) this.stats.latencies.push(performance.now() - sentAt);
    // Our own change came back: it is applied (and, on nubo, durable). Titles carry their sender's id.
    if (text.startsWith(this.pk, space + 1)) {
      this.pending -= 1;
      if (this.stats.measuring) this.stats.confirmed += 1;
      this.onConfirm?.();
    }
  }

  create() {
    const now = Date.now();
    const task = { id: this.taskId, title: '', status: 'draft', depth: 0, pos: 1000 + Math.random() * 1e6, parentId: null,
      notes: null, tags: [], priority: null, dueDate: null, assignee: null, createdAt: now, updatedAt: now };
    this.ws.send(JSON.stringify({ type: 'patch', changes: [{ op: 'create', task }] }));
  }

  update() {
    this.pending += 1;
    this.counter += 1;
    const title = `t:${performance.now()} ${this.pk}`;
    this.ws.send(JSON.stringify({ type: 'patch', changes: [{ op: 'update', taskId: this.taskId, fields: { title, updatedAt: Date.now() + this.counter } }] }));
  }
}

async function connectAll(url, buckets, token, perRoom, stats) {
  const clients = [];
  for (const bucketId of buckets) {
    for (let i = 0; i < perRoom; i++) clients.push(new Client(url, bucketId, token, stats));
    if (clients.length % 500 === 0) await Promise.all(clients.slice(-500).map((c) => c.ready));
  }
  await Promise.all(clients.map((c) => c.ready));
  return clients;
}

async function run(kind) {
  const server = kind === 'nubo' ? await startNubo() : await startRelay();
  const stats = { latencies: [], confirmed: 0, measuring: false, measureFrom: Infinity, closed: [], stopping: false };
  try {
    if (mode === 'idle') {
      const connections = num('connections', 10000);
      const rooms = num('rooms', 1000);
      const baseline = rssMb(server.proc.pid);
      const { token, buckets } = await prepare(kind, server.url, rooms);
      const clients = await connectAll(server.url, buckets, token, Math.ceil(connections / rooms), stats);
      await sleep(2000);
      const rss = rssMb(server.proc.pid);
      stats.stopping = true;
      for (const c of clients) c.ws.terminate();
      return { kind, connections: clients.length, rssMb: rss.toFixed(1), rssBeforeMb: baseline.toFixed(1) };
    }
    const rooms = num('rooms', mode === 'max' ? 20 : 100);
    const perRoom = num('clients', mode === 'max' ? 5 : 10);
    const seconds = num('seconds', mode === 'max' ? 15 : 20);
    const { token, buckets } = await prepare(kind, server.url, rooms);
    const clients = await connectAll(server.url, buckets, token, perRoom, stats);
    for (const c of clients) c.create();
    await sleep(1000);
    const warmup = 3000;
    const startAt = performance.now();
    stats.measureFrom = startAt + warmup;
    setTimeout(() => { stats.measuring = true; }, warmup);
    if (mode === 'load') {
      const rate = num('rate', 5);
      const interval = 1000 / rate;
      // Spread the clients over the interval so the load is steady rather than in bursts.
      const timers = clients.map((c, i) => setTimeout(() => { c.timer = setInterval(() => c.update(), interval); }, (i * interval) / clients.length));
      await sleep(warmup + seconds * 1000);
      timers.forEach(clearTimeout);
      clients.forEach((c) => clearInterval(c.timer));
    } else {
      const window = num('window', 8);
      let running = true;
      for (const c of clients) {
        c.onConfirm = () => { while (running && c.pending < window) c.update(); };
        while (c.pending < window) c.update();
      }
      await sleep(warmup + seconds * 1000);
      running = false;
    }
    stats.measuring = false;
    const measuredSeconds = (performance.now() - stats.measureFrom) / 1000;
    await sleep(500);
    stats.stopping = true;
    for (const c of clients) c.ws.terminate();
    const sorted = stats.latencies.sort((a, b) => a - b);
    return {
      kind,
      clients: clients.length,
      deliveries: sorted.length,
      deliveriesPerSecond: Math.round(sorted.length / measuredSeconds),
      confirmedPerSecond: Math.round(stats.confirmed / measuredSeconds),
      p50ms: percentile(sorted, 50).toFixed(2),
      p99ms: percentile(sorted, 99).toFixed(2),
      maxMs: sorted.at(-1)?.toFixed(2),
      closedUnexpectedly: stats.closed.length,
    };
  } finally {
    server.proc.kill('SIGTERM');
    await new Promise((r) => server.proc.once('exit', r));
    server.cleanup();
  }
}

const kinds = target === 'both' ? ['nubo', 'relay'] : [target];
const results = [];
for (const kind of kinds) results.push(await run(kind));
console.table(results);
process.exit(0);
