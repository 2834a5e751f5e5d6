// Loads the engine's ES module in Node the way the page does, with the WebAssembly bytes read from disk.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const built = path.resolve(here, '../../../build-wasm/engine');

export async function loadEngine() {
  const { default: createNuboEngine } = await import(path.join(built, 'nubo-engine.mjs'));
  const wasmBinary = await readFile(path.join(built, 'nubo-engine.wasm'));
  return createNuboEngine({ wasmBinary });
}

/** A task record as the engine reads it: a top-level draft with no tokens, with `fields` on top. */
export function taskRecord(fields) {
  return {
    title: '',
    status: 'draft',
    depth: 0,
    pos: 1000,
    parentId: null,
    notes: null,
    tags: [],
    priority: null,
    dueDate: null,
    assignee: null,
    createdAt: 1,
    updatedAt: 1,
    ...fields,
  };
}
