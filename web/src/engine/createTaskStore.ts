// Builds the page's task store over the engine's module.
import { engine } from './engine';
import type { TaskStoreApi } from './taskStore';

export function createTaskStore(): TaskStoreApi {
  const module = engine();
  if (!module.TaskStore) throw new Error('This build of the engine carries no task store');
  throw new Error('The task store binding is not wired into the page yet');
}
