// Builds the page's task store over the engine's module.
import { SERVER_BASE } from '../config';
import { playCue } from '../core/sound/sounds';
import { engine } from './engine';
import { wrapEngineStore } from './engineStore';
import { makePageHost } from './pageHost';
import { showNotice } from '../ui/notices/notices';
import type { TaskStoreApi } from './taskStore';

export function createTaskStore(): TaskStoreApi {
  const module = engine();
  const handle = new module.TaskStoreHandle(makePageHost(module), SERVER_BASE);
  // What the room refuses must not look stored: the user is told, not only the console.
  handle.setOnRefused((reason) => showNotice(`The server did not accept a change: ${reason}`));
  return wrapEngineStore(handle, playCue, () => new module.SearchSession());
}
