// The local cluster's script, run for real: PostgreSQL, two nubo-server instances and HAProxy come up and
// serve sign-in, the API and a room through the balancer; a run that was killed is cleaned up by the next,
// which finds the same data; and Ctrl+C leaves no process behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DIRECTORY, RoomClient, makeTask, request, signIn, createBucket } from '../../server/tests/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, '../cluster.sh');

function portFree(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

/** A base port whose neighbours the cluster takes (instances at +1 and +2, PostgreSQL at +99) are free too. */
async function freeBase() {
  for (;;) {
    const base = 20000 + Math.floor(Math.random() * 40000);
    const free = await Promise.all([0, 1, 2, 99].map((offset) => portFree(base + offset)));
    if (free.every(Boolean)) return base;
  }
}

function startCluster(dir, port) {
  const proc = spawn(script, [], {
    env: { ...process.env, CLUSTER_DIR: dir, CLUSTER_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => proc.on('close', (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    proc.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /open (http:\/\/\S+?)(\/app)?( |\n)/.exec(output);
      if (match) resolve(match[1]);
    });
    exited.then(({ code }) => reject(new Error(`the cluster exited with ${code}: ${output}`)));
  });
  address.catch(() => {});
  return { proc, address, exited, output: () => output };
}

/** Every process a cluster runs: what its script recorded, and PostgreSQL's server. */
function clusterProcesses(dir) {
  const run = join(dir, 'run');
  const pids = readdirSync(run).map((file) => Number(readFileSync(join(run, file), 'utf8')));
  pids.push(Number(readFileSync(join(dir, 'postgres/data/postmaster.pid'), 'utf8').split('\n')[0]));
  return pids;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The processes of `pids` still running after a moment: one that is stopping may take that long to end. */
async function stillRunning(pids) {
  for (let waited = 0; waited < 5000 && pids.some(alive); waited += 100) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return pids.filter(alive);
}

test('the local cluster serves through HAProxy, survives a killed run and stops cleanly', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'nubo-cluster-test-'));
  chmodSync(dir, 0o755); // as root, PostgreSQL runs as its own user inside it
  const port = await freeBase();
  let cluster = startCluster(dir, port);
  t.after(async () => {
    cluster.proc.kill('SIGINT');
    await cluster.exited;
    rmSync(dir, { recursive: true, force: true });
  });
  const address = await cluster.address;
  assert.equal(address, `http://127.0.0.1:${port}`);

  const health = await request(address, 'GET', '/healthz');
  assert.deepEqual([health.status, health.body], [200, { ok: true }]);
  for (const instance of [1, 2]) {
    assert.equal((await request(`http://127.0.0.1:${port + instance}`, 'GET', '/healthz')).status, 200);
  }
  const owner = await signIn(address, 'cluster-owner');
  const bucketId = await createBucket(owner, 'shared');
  // Round robin sends these to both instances: each accepts the token whichever issued it.
  for (const listed of await Promise.all([1, 2, 3, 4].map(() => owner.api('GET', DIRECTORY)))) {
    assert.equal(listed.status, 200);
    assert.deepEqual(
      listed.body.buckets.map((b) => b.name),
      ['shared'],
    );
  }
  const room = new RoomClient(address, bucketId, owner.idToken);
  await room.nth('snapshot');
  room.send({ type: 'patch', changes: [{ op: 'create', task: makeTask({ title: 'through the balancer' }) }] });
  assert.equal((await room.nth('patch')).seq, 1);
  room.close();

  // One instance dies: the balancer sends everything to the other at once, before its health check notices.
  // A request the dying instance had taken in as it went has its connection closed, which a browser
  // answers by sending it once more, as this does; an answer of the balancer's own (503) is not retried.
  const instance1 = Number(readFileSync(join(dir, 'run/instance-1.pid'), 'utf8'));
  process.kill(instance1, 'SIGKILL');
  const list = () => owner.api('GET', DIRECTORY).catch(() => owner.api('GET', DIRECTORY));
  for (const listed of await Promise.all([1, 2, 3, 4].map(list))) {
    assert.equal(listed.status, 200);
  }
  const again = new RoomClient(address, bucketId, owner.idToken);
  const resumed = await again.nth('snapshot');
  assert.ok(JSON.stringify(resumed).includes('through the balancer'));
  again.close();

  // A run killed outright leaves its processes; the next run stops them and starts on the same data.
  const first = clusterProcesses(dir).filter((pid) => pid !== instance1);
  cluster.proc.kill('SIGKILL');
  await cluster.exited;
  assert.ok(first.every(alive), 'a killed script leaves its processes running');
  cluster = startCluster(dir, port);
  assert.equal(await cluster.address, address);
  assert.deepEqual(await stillRunning(first), [], 'what the killed run left is gone');
  const signedInAgain = await signIn(address, 'cluster-owner');
  assert.equal(signedInAgain.uid, owner.uid);
  assert.deepEqual(
    (await signedInAgain.api('GET', DIRECTORY)).body.buckets.map((b) => b.bucketId),
    [bucketId],
  );

  const second = clusterProcesses(dir);
  cluster.proc.kill('SIGINT');
  assert.equal((await cluster.exited).code, 0, cluster.output());
  assert.deepEqual(await stillRunning(second), [], 'Ctrl+C stops every process the cluster started');

  // The balancer's log, kept across runs, names the rooms' paths, never the tokens in their addresses.
  const balancerLog = readFileSync(join(dir, 'haproxy.log'), 'utf8');
  assert.match(balancerLog, /GET \/parties\/bucket-party\//);
  assert.doesNotMatch(balancerLog, /token=/);
});
