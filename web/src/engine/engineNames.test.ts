// The page's TypeScript view of the engine holds the engine's names by hand; this holds them against the
// built module, so a name that drifts (a priority spelt differently, a new store action) fails here.
import createNuboEngine from '@nubo/engine-module';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { isCueName } from '../core/sound/cues';

import { STORE_ACTIONS } from './taskStore';
import { DEVICE_KEYS, DONE_STATUSES, PRIORITIES, STATUSES } from './types';

// `make web` copies the module in beside its loader; the page is built from the same two files.
const wasmBinary = readFileSync(new URL('./generated/nubo-engine.wasm', import.meta.url));
const engine = await createNuboEngine({ wasmBinary });
const names = engine.engineNames();

describe("the engine's names", () => {
  it('are the statuses, priorities and store actions the page is typed with', () => {
    expect(names.statuses).toEqual([...STATUSES]);
    expect(names.doneStatuses).toEqual([...DONE_STATUSES]);
    expect(names.priorities).toEqual([...PRIORITIES]);
    expect(names.storeActions).toEqual([...STORE_ACTIONS]);
  });

  it('are the device keys the page reads a bucket under', () => {
    expect(names.deviceKeys).toEqual({
      taskCopy: DEVICE_KEYS.taskCopy('<bucket>'),
      outbox: DEVICE_KEYS.outbox('<bucket>'),
      settled: DEVICE_KEYS.settled('<bucket>'),
    });
  });

  it('name only cues the page can play', () => {
    expect(names.cues.length).toBeGreaterThan(0);
    expect(names.cues.filter((cue) => !isCueName(cue))).toEqual([]);
  });

  it('are what a parsed line carries', () => {
    for (const alias of ['h', 'med', 'l']) {
      expect(PRIORITIES).toContain(engine.parseLine(`Ship it !${alias}`).priority);
    }
  });
});
