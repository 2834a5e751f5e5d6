// What the page pays at the engine boundary for a task list of 10,000 rows: loading it, one list
// operation (a key press), reading a screenful of rows, and writing it out. Run after the wasm build:
//   NODE_PATH=/usr/share/nodejs node engine/wasm/bench/tasks_bench.mjs
import { loadEngine } from '../tests/load.mjs';

const engine = await loadEngine();
const COUNT = 10000;
const SCREEN = 50;

const tasks = Array.from({ length: COUNT }, (_, i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
  title: `Task number ${i} #ops !H`,
  status: 'todo',
  depth: 0,
  pos: 1000 * (i + 1),
  parentId: null,
  notes: null,
  tags: ['ops'],
  priority: 'high',
  dueDate: null,
  assignee: null,
  createdAt: 1741600800000,
  updatedAt: 1741600800000,
}));
const text = JSON.stringify(tasks);

// Wall and CPU time per round: on a shared machine the CPU time is the steadier of the two.
function measure(name, rounds, run) {
  for (let i = 0; i < Math.min(rounds, 20); i++) run(i); // warm up
  const cpu = process.cpuUsage();
  const start = performance.now();
  for (let i = 0; i < rounds; i++) run(i);
  const wall = ((performance.now() - start) / rounds) * 1000;
  const used = process.cpuUsage(cpu);
  const cpuEach = (used.user + used.system) / rounds;
  console.log(`${name.padEnd(40)} wall ${wall.toFixed(1).padStart(9)} µs   cpu ${cpuEach.toFixed(1).padStart(9)} µs`);
}

const handle = new engine.TaskListHandle();
measure(`load ${COUNT} tasks from JSON`, 20, () => handle.load(text));
measure(`toggleComplete on ${COUNT} tasks`, 500, (i) => handle.runOpAt('toggleComplete', 5000, 1741600800000 + i));
measure(`row() for ${SCREEN} rows`, 500, (i) => {
  for (let r = 0; r < SCREEN; r++) handle.row((i * SCREEN + r) % COUNT);
});
measure(`rowKey() for ${SCREEN} rows`, 500, (i) => {
  for (let r = 0; r < SCREEN; r++) handle.rowKey((i * SCREEN + r) % COUNT);
});
measure(`rowKeys() for all ${COUNT} rows`, 100, () => handle.rowKeys());
measure(`toJson of ${COUNT} tasks`, 20, () => handle.toJson());
handle.delete();
