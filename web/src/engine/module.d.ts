// The engine's generated ES module, copied in by the build (see the Makefile's `web` target).
declare module '@nubo/engine-module' {
  const createNuboEngine: (options?: object) => Promise<import('./types').EngineModule>;
  export default createNuboEngine;
}
