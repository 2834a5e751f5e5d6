import { useCallback, useEffect, useRef, useState } from 'react';
import type { StoreSnapshot, TaskStoreApi } from '../../engine/taskStore';
import type { BucketState } from '../../sync/BucketStore';
import { isTextField, pageBinding, type RowAction } from '../keys/bindings';
import { NARROW_QUERY } from '../layout';
import { ShortcutReference } from '../shortcuts/ShortcutReference';
import { TaskList, type TaskListHandle } from './TaskList';
import { useMediaQuery } from './useMediaQuery';
import { Wordmark } from './Wordmark';
import './page.css';

interface AppPageProps {
  store: TaskStoreApi;
  snapshot: StoreSnapshot;
  buckets: BucketState;
  githubUsername: string | null;
}

/**
 * The outliner: three columns on wide screens, a header and the list on narrow ones. Later panels
 * (bucket switcher, notes, settings, command bar, touch controls, sharing) hang off this page.
 */
export function AppPage({ store, snapshot, buckets, githubUsername }: AppPageProps) {
  const narrow = useMediaQuery(NARROW_QUERY);
  const listRef = useRef<TaskListHandle>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  // Opening the notes is recorded here so the notes panel and drawer can follow it when they arrive.
  const [notesPanelForceOpen, setNotesPanelForceOpen] = useState(false);
  const [, setShouldFocusNotes] = useState(false);
  const [, setMobileNotesOpen] = useState(false);

  const focusedTask = snapshot.tasks.at(snapshot.focusedIndex);
  const focusedId = focusedTask?.id;
  useEffect(() => setNotesPanelForceOpen(false), [focusedId]);

  const handleDispatch = useCallback(
    (action: RowAction, index: number) => {
      if (action !== 'focusNotes') {
        store.dispatch(action, index);
      } else if (window.innerWidth < 768) {
        setMobileNotesOpen(true);
      } else {
        setNotesPanelForceOpen(true);
        setShouldFocusNotes(true);
      }
    },
    [store],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const binding = pageBinding(event, isTextField(event.target));
      if (binding === null) return;
      event.preventDefault();
      switch (binding) {
        case 'undo':
          store.dispatch('undo', -1);
          return;
        case 'redo':
          store.dispatch('redo', -1);
          return;
        case 'toggleShortcuts':
          setShortcutsOpen((open) => !open);
          return;
        case 'jumpToLast': {
          const { tasks, focusedIndex } = store.getSnapshot();
          const last = tasks.length - 1;
          if (last < 0) return;
          listRef.current?.scrollToIndex(last, 'end');
          if (focusedIndex !== last) {
            store.setFocusedIndex(last);
            return;
          }
          // Already focused: going through -1 makes the row take the keyboard focus again.
          store.setFocusedIndex(-1);
          requestAnimationFrame(() => store.setFocusedIndex(last));
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  const activeBucket = buckets.buckets.find((bucket) => bucket.bucketId === buckets.activeBucketId);

  return (
    <div className="app-page">
      <ShortcutReference open={shortcutsOpen} onOpenChange={setShortcutsOpen} />
      {narrow ? (
        <header className="narrow-header">
          <span className="narrow-brand">nubo</span>
          <span className="narrow-bucket">{activeBucket?.name ?? 'tasks'}</span>
          <span />
        </header>
      ) : (
        <aside className="left-column">
          <Wordmark username={githubUsername} />
        </aside>
      )}
      <main className="centre-column">
        <TaskList
          ref={listRef}
          store={store}
          snapshot={snapshot}
          bucketId={buckets.activeBucketId}
          narrow={narrow}
          onAction={handleDispatch}
        />
      </main>
      {!narrow && <aside className="right-column" data-notes-open={notesPanelForceOpen || undefined} />}
    </div>
  );
}
