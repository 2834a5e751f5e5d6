// How much of the engine's WebAssembly memory a 10,000-task bucket leaves touched when it opens as the
// page opens it: a fresh device, the room's snapshot (as UTF-8 bytes, as the page hands long texts
// over), then the device copy written. The memory never shrinks once touched, so the peak is what stays.
// Touched pages are counted as those holding anything but zeros. Run after the wasm build:
//   NODE_PATH=/usr/share/nodejs node engine/wasm/bench/store_memory.mjs
import { loadEngine, taskRecord } from '../tests/load.mjs';

const engine = await loadEngine();
const COUNT = 10000;
const PAGE = 4096;

function memory() {
  const heap = engine.HEAPU8;
  let touched = 0;
  for (let page = 0; page < heap.length; page += PAGE) {
    if (heap.subarray(page, page + PAGE).some((byte) => byte !== 0)) touched++;
  }
  const mib = (bytes) => (bytes / 1048576).toFixed(1);
  return `${mib(touched * PAGE)} MiB touched of ${mib(heap.length)} MiB`;
}

const calls = [];
const timers = new Map();
let nextTimer = 1;
const host = {
  setTimer(delay, id) {
    timers.set(nextTimer, id);
    return nextTimer++;
  },
  clearTimer: (handle) => timers.delete(handle),
  openSocket: (url, id) => calls.push(['openSocket', id]),
  socketSend() {},
  socketClose() {},
  deviceGet: (key, id) => calls.push(['deviceGet', id]),
  // A view into the engine's memory: read at once, as the page does.
  deviceSet: (key, value, id) => calls.push(['deviceSet', key, new TextDecoder().decode(value).length, id]),
  getToken: (id) => calls.push(['getToken', id]),
  watchVisibility() {},
  unwatchVisibility() {},
  log() {},
};

const store = new engine.TaskStoreHandle(host, 'http://127.0.0.1:9');
store.init('u1', 'b1');
const answered = new Set();
for (let again = true; again; ) {
  again = false;
  for (const [kind, id] of calls) {
    if (kind !== 'deviceGet' || answered.has(id)) continue;
    answered.add(id);
    again = true;
    engine.nuboHostDeviceRead(id, null, null);
  }
}
engine.nuboHostToken(calls.find((call) => call[0] === 'getToken')[1], 'tok', '');
const socket = calls.find((call) => call[0] === 'openSocket')[1];
engine.nuboHostSocketEvent(socket, 'open', '', 0);

// The shape shell/bench/bucket_memory.sh imports: one top-level task in ten, every seventh with tokens.
const id = (i) => `${String(i).padStart(8, '0')}-1a2b-4c3d-8e4f-${String(i * 7).padStart(12, '0')}`;
const tasks = [];
let parent = null;
for (let i = 0; i < COUNT; i++) {
  const top = i % 10 === 0;
  if (top) parent = id(i);
  const tokens = i % 7 === 0;
  tasks.push(
    taskRecord({
      id: id(i),
      title: tokens ? `Task ${i} to plan #work !high` : `Task ${i} with a few plain words`,
      status: 'todo',
      depth: top ? 0 : 1,
      pos: 1000 * (i + 1),
      parentId: top ? null : parent,
      tags: tokens ? ['work'] : [],
      priority: tokens ? 'high' : null,
      createdAt: 1765800000000 + i,
      updatedAt: 1765800000000 + i,
    }),
  );
}
const snapshot = new TextEncoder().encode(JSON.stringify({ type: 'snapshot', tasks, seq: COUNT }));
console.log(`before the snapshot (${(snapshot.length / 1048576).toFixed(2)} MiB): ${memory()}`);
engine.nuboHostSocketEvent(socket, 'message', snapshot, 0);
for (let round = 0; round < 5 && timers.size > 0; round++) {
  const due = [...timers.values()];
  timers.clear();
  for (const timer of due) engine.nuboHostTimerFired(timer);
}
const written = calls.filter((call) => call[0] === 'deviceSet').map((call) => `${call[1]} ${call[2]} B`);
console.log(`${store.size()} rows, device copy ${written.join(', ')}: ${memory()}`);
store.teardown();
