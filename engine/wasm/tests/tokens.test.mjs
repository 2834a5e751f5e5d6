import test from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './load.mjs';

// Node reads TZ whenever it changes, and the engine's calendar is the page's Date, so each case can pick
// its own zone.
function inZone(zone, run) {
  const saved = process.env.TZ;
  process.env.TZ = zone;
  try {
    run();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

const engine = await loadEngine();
const monday = () => new Date(2025, 2, 10, 11).getTime(); // 10 March 2025, in the current zone

test('a line parses into its four fields', () => {
  inZone('Europe/Berlin', () => {
    assert.deepEqual(engine.parseLineAt('Fix login #UI #ui !H @Maya /tmr', monday()), {
      tags: ['ui'],
      priority: 'high',
      dueDate: new Date(2025, 2, 11).getTime(),
      assignee: 'maya',
    });
    assert.deepEqual(engine.parseLineAt('no tokens here', monday()), {
      tags: [],
      priority: null,
      dueDate: null,
      assignee: null,
    });
  });
});

test('normalising rewrites date words, and the display split labels dates', () => {
  inZone('Europe/Berlin', () => {
    assert.equal(
      engine.normalizeLineAt('Ship it /Tomorrow #ops /2025-03-11', monday()),
      'Ship it /11-03-2025 #ops /2025-03-11',
    );
    assert.deepEqual(engine.splitTitleAt('Fix #ui /09-03-2025', 'todo', monday()), [
      { text: 'Fix ', styleClass: '' },
      { text: '#ui', styleClass: 'token-tag' },
      { text: ' ', styleClass: '' },
      { text: '/yesterday', styleClass: 'token-due-overdue' },
    ]);
    assert.deepEqual(engine.splitTitleAt('/01-03-2025', 'complete', monday()), [
      { text: '/01-03-2025', styleClass: 'token-due' },
    ]);
    assert.equal(engine.dueLabelAt(new Date(2025, 2, 12).getTime(), monday()), 'wednesday');
    assert.equal(engine.isOverdueAt(new Date(2025, 2, 9).getTime(), monday()), true);
    assert.equal(engine.isOverdueAt(new Date(2025, 2, 10).getTime(), monday()), false);
  });
});

test('the page clock gives "today"', () => {
  const format = (d) =>
    `${String(d.getDate()).padStart(2, '0')}-${String(d.getMonth() + 1).padStart(2, '0')}-${d.getFullYear()}`;
  const before = format(new Date());
  const line = engine.normalizeLine('/today');
  const after = format(new Date());
  assert.ok(line === `/${before}` || line === `/${after}`, line);
  assert.equal(engine.dueLabel(Date.now()), 'today');
  assert.equal(engine.parseLine('@a').assignee, 'a');
});

test('dates after 2038 and years below 100 keep their day', () => {
  inZone('America/New_York', () => {
    const now = new Date(2040, 5, 15, 9).getTime();
    assert.equal(engine.normalizeLineAt('/tmr', now), '/16-06-2040');
    assert.equal(engine.resolveDateAt('2099-12-31', now), new Date(2099, 11, 31).getTime());
    assert.equal(engine.formatDate(engine.resolveDateAt('31-02-2100', now)), '03-03-2100');
    assert.equal(engine.formatDate(engine.resolveDateAt('01-01-0050', now)), '01-01-0050');
    assert.equal(engine.resolveDateAt('2040-6-1', now), null);
  });
});

test('the day before a clock change still has a tomorrow one calendar day ahead', () => {
  const cases = [
    ['Europe/Berlin', [2025, 2, 29], '30-03-2025'],
    ['Europe/Berlin', [2025, 9, 25], '26-10-2025'],
    ['America/New_York', [2025, 10, 1], '02-11-2025'],
    ['America/Havana', [2025, 2, 8], '09-03-2025'], // the clocks jump at midnight itself
  ];
  for (const [zone, [y, m, d], expected] of cases) {
    inZone(zone, () => {
      for (const hour of [0, 12, 23]) {
        const now = new Date(y, m, d, hour, 59).getTime();
        const tomorrow = engine.resolveDateAt('tomorrow', now);
        assert.equal(tomorrow, new Date(y, m, d + 1).getTime(), `${zone} ${hour}`);
        assert.equal(engine.formatDate(tomorrow), expected);
        assert.equal(engine.dueLabelAt(tomorrow, now), 'tomorrow');
        assert.equal(
          engine.resolveDateAt('today', tomorrow + 22 * 3600000),
          tomorrow,
          `${zone} late on the day`,
        );
        assert.equal(
          engine.dueLabelAt(new Date(y, m, d + 7).getTime(), now),
          engine.formatDate(new Date(y, m, d + 7).getTime()),
        );
      }
    });
  }
});
