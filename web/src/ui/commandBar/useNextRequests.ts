import { useEffect, useMemo } from 'react';
import type { TaskStoreApi } from '../../engine/taskStore';
import type { ListSearch } from './listSearch';
import type { CommandBarController } from './useCommandBar';

/**
 * While Next mode is on: listens for the room's suggestions and asks for them, again whenever a task's
 * status, priority or due date changes (the list's fingerprint), which could change the answer.
 */
export function useNextRequests(
  store: TaskStoreApi,
  bar: Pick<CommandBarController, 'setNextItems' | 'setNextLoading'>,
  search: ListSearch,
  active: boolean,
) {
  const { setNextItems, setNextLoading } = bar;
  useEffect(() => {
    if (!active) return;
    return store.onNextResponse((items) => {
      setNextItems(items);
      setNextLoading(false);
    });
  }, [active, store, setNextItems, setNextLoading]);

  const fingerprint = useMemo(() => (active ? search.session().fingerprint() : 0), [active, search]);
  useEffect(() => {
    if (!active) return;
    setNextLoading(true);
    store.requestNext();
  }, [active, fingerprint, store, setNextLoading]);
}
