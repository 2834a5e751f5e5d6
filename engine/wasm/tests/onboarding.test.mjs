import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './load.mjs';

test('the onboarding list crosses to the page as seventeen task records with fresh ids', async () => {
  const engine = await loadEngine();
  const first = JSON.parse(engine.makeOnboardingTasksJson());
  const second = JSON.parse(engine.makeOnboardingTasksJson());
  assert.equal(first.length, 17);
  assert.equal(first[0].depth, 0);
  assert.match(first[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(first[0].id, second[0].id);
  assert.ok(first.every((task) => typeof task.title === 'string' && Array.isArray(task.tags)));
});
