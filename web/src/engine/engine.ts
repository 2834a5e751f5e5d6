// Loads the engine's WebAssembly module once per page; every caller shares the same instance.
import type { EngineModule } from './types';

let loading: Promise<EngineModule> | null = null;
let loaded: EngineModule | null = null;

export function loadEngine(): Promise<EngineModule> {
  loading ??= import('@nubo/engine-module')
    .then(({ default: createNuboEngine }) => createNuboEngine())
    .then((engine) => (loaded = engine));
  return loading;
}

/** The engine once loaded; the page draws nothing that needs it before that. */
export function engine(): EngineModule {
  if (!loaded) throw new Error('The engine is not loaded yet');
  return loaded;
}
