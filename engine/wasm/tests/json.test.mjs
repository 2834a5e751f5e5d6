import test from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './load.mjs';

test('JSON crosses the boundary intact', async () => {
  const engine = await loadEngine();
  assert.equal(engine.reformatJson('{ "a": [1, "é😀"] }'), '{"a":[1,"é😀"]}');
  assert.match(engine.reformatJson('{'), /^error: /);
});
