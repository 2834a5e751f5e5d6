import { useMemo } from 'react';
import type { RowList } from '../../engine/rowCache';
import type { TaskStoreApi } from '../../engine/taskStore';
import type { SearchSessionHandle } from '../../engine/types';

/**
 * The open list's search, for one version of the list. The session reads the engine, which React cannot
 * see change; a new list gives a new value, so whatever was worked out from the old one is worked out
 * again, and an unchanged list is not searched twice.
 */
export interface ListSearch {
  tasks: RowList;
  session(): SearchSessionHandle;
}

export function useListSearch(store: TaskStoreApi, tasks: RowList): ListSearch {
  return useMemo(() => ({ tasks, session: () => store.searchSession() }), [store, tasks]);
}
