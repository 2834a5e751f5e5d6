// Builds the page's task store over the engine's module.
import { SERVER_BASE } from '../config';
import { playCue } from '../core/sound/sounds';
import { engine } from './engine';
import { wrapEngineStore } from './engineStore';
import { makePageHost } from './pageHost';
import type { TaskStoreApi } from './taskStore';

export function createTaskStore(): TaskStoreApi {
  const module = engine();
  return wrapEngineStore(
    new module.TaskStoreHandle(makePageHost(module), SERVER_BASE),
    playCue,
    () => new module.SearchSession(),
  );
}
