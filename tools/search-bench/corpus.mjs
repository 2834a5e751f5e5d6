// The benchmark corpus of engine/bench/search_corpus.h, made the same way so both sides of the
// comparison (and the native figures) search the same titles. Keep the two in step.

const VERBS = ['Fix', 'Add', 'Update', 'Review', 'Write', 'Refactor', 'Deploy', 'Test', 'Design', 'Plan',
  'Investigate', 'Migrate', 'Document', 'Remove', 'Improve', 'Optimize', 'Ship', 'Prepare', 'Call', 'Schedule'];
const OBJECTS = ['login page', 'API gateway', 'release notes', 'onboarding flow', 'billing service',
  'search index', 'dashboard', 'mobile app', 'database schema', 'CI pipeline',
  'staging server', 'user settings', 'payment form', 'notification emails', 'error logging',
  'cache layer', 'sign-up form', 'dark mode', 'invoice export', 'team offsite',
  'quarterly report', 'design system', 'auth tokens', 'load balancer', 'analytics events'];
const QUALIFIERS = ['for Safari', 'before launch', 'in production', 'for the demo', 'after review', 'on staging',
  'for v2', 'with the new API', 'on Android', 'for enterprise customers', 'again', '(follow-up)'];
const TAGS = ['ui', 'backend', 'ops', 'docs', 'bug', 'perf', 'design', 'infra', 'mobile', 'security'];
const PRIORITY_WORDS = ['high', 'med', 'low'];
const PEOPLE = ['maya', 'sam', 'lee', 'ana', 'bo', 'kim'];
const STATUSES = ['draft', 'todo', 'in_progress', 'complete', 'released'];

export const FUZZY_QUERIES = ['deploi staging', 'relase notes', 'login paeg', 'biling servce', 'dashbord mobile'];

function xorshift32() {
  let state = 2463534242;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
}

export function makeCorpus(count) {
  const next = xorshift32();
  const pick = (items) => items[next() % items.length];
  const chance = (percent) => next() % 100 < percent;
  const tasks = [];
  for (let i = 0; i < count; ++i) {
    let title = `${pick(VERBS)} ${pick(OBJECTS)}`;
    const task = { id: `task-${i}`, tags: [], priority: null, dueDate: null, assignee: null };
    if (chance(40)) title += ` ${pick(QUALIFIERS)}`;
    if (chance(40)) {
      const tag = pick(TAGS);
      title += ` #${tag}`;
      task.tags.push(tag);
    }
    if (chance(20)) {
      const word = pick(PRIORITY_WORDS);
      title += ` !${word}`;
      task.priority = word === 'high' ? 'high' : word === 'med' ? 'medium' : 'low';
    }
    if (chance(10)) {
      const person = pick(PEOPLE);
      title += ` @${person}`;
      task.assignee = person;
    }
    if (chance(25)) {
      const day = 1 + (next() % 28);
      title += ` /${String(day).padStart(2, '0')}-03-2025`;
      task.dueDate = 1740787200000 + (day - 1) * 86400000;
    }
    tasks.push({
      ...task,
      title,
      status: STATUSES[next() % STATUSES.length],
      depth: 0,
      pos: 1000 * (i + 1),
      parentId: null,
      notes: null,
      createdAt: 1740787200000,
      updatedAt: 1740787200000,
    });
  }
  return tasks;
}
