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
