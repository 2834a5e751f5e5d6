// Side by side on one generated corpus: the engine's task search, compiled to WebAssembly, against the
// minisearch library configured with the same settings. Prints build and query times, their ratio, and
// whether the first eight results agree. Run after the WebAssembly build: `make bench` or
// `node tools/search-bench/compare.mjs`.
import MiniSearch from 'minisearch';
import { performance } from 'node:perf_hooks';
import { loadEngine } from '../../engine/wasm/tests/load.mjs';
import { FUZZY_QUERIES, makeCorpus } from './corpus.mjs';

const CORPUS_SIZE = 10_000;
const BUILD_RUNS = 15;
const QUERY_RUNS = 300;
const NOW = 1741600800000; // 10 March 2025
const QUERIES = [...FUZZY_QUERIES, 'login', 'rel', 'staging server', 'maya', 'high'];

const MINISEARCH_OPTIONS = {
  fields: ['title', 'tagsJoined', 'priority', 'assignee'],
  storeFields: ['id'],
  searchOptions: {
    combineWith: 'OR',
    prefix: true,
    fuzzy: 0.2,
    maxFuzzy: 6,
    boost: { title: 2, tagsJoined: 1.5, priority: 1, assignee: 1 },
    weights: { prefix: 0.375, fuzzy: 0.45 },
    bm25: { k: 1.2, b: 0.7, d: 0.5 },
  },
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timeEach(runs, work) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  return median(times);
}

function timeMean(runs, work) {
  for (let i = 0; i < Math.min(runs, 20); ++i) work(); // warm up
  const start = performance.now();
  for (let i = 0; i < runs; ++i) work();
  return (performance.now() - start) / runs;
}

const fmt = (ms) => (ms >= 1 ? `${ms.toFixed(2)} ms` : `${(ms * 1000).toFixed(1)} µs`);

const tasks = makeCorpus(CORPUS_SIZE);
const json = JSON.stringify(tasks);
const documents = tasks.map((t) => ({
  id: t.id,
  title: t.title,
  tagsJoined: t.tags.join(' '),
  priority: t.priority ?? '',
  assignee: t.assignee ?? '',
}));

const engine = await loadEngine();
const handle = new engine.TaskListHandle();
if (handle.load(json) !== null) throw new Error('the corpus did not load');
const session = new engine.SearchSession();
session.setTasks(handle);

// Builds: the engine's index alone, then with the JSON hand-over a page without a task-list handle pays.
session.rebuildIndex();
const engineBuild = timeEach(BUILD_RUNS, () => session.rebuildIndex());
const engineJsonBuild = timeEach(BUILD_RUNS, () => {
  const fresh = new engine.SearchSession();
  fresh.loadTasksJson(json);
  fresh.rebuildIndex();
  fresh.delete();
});
let mini;
const miniBuild = timeEach(BUILD_RUNS, () => {
  mini = new MiniSearch(MINISEARCH_OPTIONS);
  mini.addAll(documents);
});

console.log(`\nSearch: engine (WebAssembly) vs minisearch, ${CORPUS_SIZE} tasks, Node ${process.versions.node}`);
console.log(`index build      engine ${fmt(engineBuild)}  minisearch ${fmt(miniBuild)}  ratio ${(miniBuild / engineBuild).toFixed(2)}x`);
console.log(`  with JSON load engine ${fmt(engineJsonBuild)}`);

// Agreement: the same eight ids in the same order, or the same up to results minisearch scores equal.
function agreement(ours, theirs, theirScores) {
  if (ours.length === theirs.length && ours.every((id, i) => id === theirs[i])) return 'same';
  const close = (a, b) => a !== undefined && b !== undefined && Math.abs(a - b) <= 1e-9 * Math.max(a, b);
  if (ours.length === theirs.length && ours.every((id, i) => close(theirScores.get(id), theirScores.get(theirs[i])))) {
    return 'same up to ties';
  }
  return 'differs';
}

// Both sides get the same warm-up, so neither pays for the JIT or WebAssembly tier-up in the timings.
for (let round = 0; round < 30; ++round) {
  for (const query of QUERIES) {
    session.searchAt(query, NOW);
    mini.search(query);
  }
}

console.log('\nquery              engine     minisearch  ratio   matches (engine/mini)  top 8');
let engineTotal = 0;
let miniTotal = 0;
let agreeing = 0;
for (const query of QUERIES) {
  const engineTime = timeMean(QUERY_RUNS, () => session.searchAt(query, NOW));
  const miniTime = timeMean(QUERY_RUNS, () => mini.search(query));
  engineTotal += engineTime;
  miniTotal += miniTime;
  const ours = session.searchAt(query, NOW);
  const theirs = mini.search(query);
  const verdict = agreement(
    ours.results.map((r) => r.id),
    theirs.slice(0, 8).map((r) => r.id),
    new Map(theirs.map((r) => [r.id, r.score])),
  );
  if (verdict !== 'differs') agreeing += 1;
  console.log(
    `${query.padEnd(18)} ${fmt(engineTime).padStart(9)}  ${fmt(miniTime).padStart(10)}  ${(miniTime / engineTime).toFixed(1).padStart(5)}x` +
      `  ${String(ours.totalCount).padStart(6)}/${String(theirs.length).padEnd(6)}          ${verdict}`,
  );
}
console.log(
  `mean per query     ${fmt(engineTotal / QUERIES.length).padStart(9)}  ${fmt(miniTotal / QUERIES.length).padStart(10)}  ${(miniTotal / engineTotal).toFixed(1).padStart(5)}x` +
    `  top 8 agree on ${agreeing} of ${QUERIES.length} queries`,
);
session.delete();
handle.delete();
