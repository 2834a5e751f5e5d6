import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import type { StoreSnapshot, TaskStoreApi } from '../../engine/taskStore';
import type { BucketState } from '../../sync/BucketStore';
import { MEMBERSHIP_ENDED_EVENT } from '../../engine/pageHost';
import type { Invite } from '../../sync/invitesApi';
import { LeftColumn } from '../buckets/LeftColumn';
import { CommandBar } from '../commandBar/CommandBar';
import { useCommandBar } from '../commandBar/useCommandBar';
import { NotesColumn } from '../notes/NotesColumn';
import { bucketNumberBinding, isTextField, pageBinding, type RowAction } from '../keys/bindings';
import { NARROW_QUERY } from '../layout';
import { Notices } from '../notices/Notices';
import { PortabilityDialogs } from '../portability/PortabilityDialogs';
import { bucketStore } from '../root/services';
import { usePendingInvites } from '../sharing/usePendingInvites';
import { focusHighlightedRow, sendStrayKeysToRow } from '../rows/rowFocus';
import { ShortcutReference } from '../shortcuts/ShortcutReference';
import { AddTaskButton } from '../touch/AddTaskButton';
import { MobileBanner } from '../touch/MobileBanner';
import { NarrowHeader } from '../touch/NarrowHeader';
import { AroundPanels, type ActionPanel } from './AroundPanels';
import { OPEN_HISTORY_EVENT } from './pageEvents';
import { TaskList, type TaskListHandle } from './TaskList';
import { useMediaQuery } from './useMediaQuery';
import './page.css';

const NewBucketDialog = lazy(() => import('../buckets/NewBucketDialog'));
const NotesDrawer = lazy(() => import('../notes/NotesDrawer'));
const HistoryPanel = lazy(() => import('../history/HistoryPanel'));

/** Gives the keyboard back to the focused row; a row with nothing focusable takes it itself. */
function focusRowOrRefocus(store: TaskStoreApi) {
  if (focusHighlightedRow()) return;
  const { focusedIndex } = store.getSnapshot();
  store.setFocusedIndex(-1);
  requestAnimationFrame(() => store.setFocusedIndex(focusedIndex));
}

interface AppPageProps {
  store: TaskStoreApi;
  snapshot: StoreSnapshot;
  buckets: BucketState;
  githubUsername: string | null;
  uid: string;
  /** Tears the stores down and signs out; raises when that failed and the stores are back. */
  onSignOut(): Promise<void>;
  /** The last sign-out failed: the settings panel opens and says so. */
  signOutFailed: boolean;
}

/**
 * The outliner: three columns on wide screens, a header and the list on narrow ones. Later panels
 * (bucket switcher, notes, settings, command bar, touch controls, sharing) hang off this page.
 */
export function AppPage({
  store,
  snapshot,
  buckets,
  githubUsername,
  uid,
  onSignOut,
  signOutFailed,
}: AppPageProps) {
  const narrow = useMediaQuery(NARROW_QUERY);
  const listRef = useRef<TaskListHandle>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  // Opening the notes is recorded here so the notes panel and drawer can follow it when they arrive.
  const [notesPanelForceOpen, setNotesPanelForceOpen] = useState(false);
  const [shouldFocusNotes, setShouldFocusNotes] = useState(false);
  const [mobileNotesOpen, setMobileNotesOpen] = useState(false);
  const notesDrawerMounted = useRef(false);
  if (mobileNotesOpen) notesDrawerMounted.current = true;
  const [settingsOpen, setSettingsOpen] = useState(signOutFailed);
  const [shareBucketId, setShareBucketId] = useState<string | null>(null);
  const [confirmInvite, setConfirmInvite] = useState<Invite | null>(null);
  const [invitesOpen, setInvitesOpen] = useState(false);
  const [mobileBucketOpen, setMobileBucketOpen] = useState(false);
  const [actionPanel, setActionPanel] = useState<ActionPanel | null>(null);
  const [historyBucketId, setHistoryBucketId] = useState<string | null>(null);
  const { invites, pending } = usePendingInvites(uid);
  const bar = useCommandBar();
  const jumpTo = useCallback(
    (index: number) => {
      store.setFocusedIndex(index);
      listRef.current?.scrollToIndex(index, 'auto');
    },
    [store],
  );
  const switchBucket = useCallback((bucketId: string) => bucketStore.setActiveBucket(bucketId), []);
  const updateNotes = useCallback((taskId: string, html: string) => store.updateNotes(taskId, html), [store]);
  const clearNotesFocus = useCallback(() => setShouldFocusNotes(false), []);
  const handleEscapeToTask = useCallback(() => {
    const { tasks, focusedIndex } = store.getSnapshot();
    if (!tasks.at(focusedIndex)?.notes) setNotesPanelForceOpen(false);
    focusRowOrRefocus(store);
  }, [store]);

  useEffect(() => {
    const open = (event: Event) => {
      const named = (event as CustomEvent<{ bucketId?: string } | undefined>).detail?.bucketId;
      setHistoryBucketId(named ?? bucketStore.getState().activeBucketId);
    };
    window.addEventListener(OPEN_HISTORY_EVENT, open);
    return () => window.removeEventListener(OPEN_HISTORY_EVENT, open);
  }, []);
  // Titles for the History panel, read from the open list only when the panel asks.
  const lookupOpenTask = useCallback(
    (taskId: string) => {
      const index = store.searchSession().indexOf(taskId);
      const task = index < 0 ? undefined : store.getSnapshot().tasks.at(index);
      return task ? { title: task.title, index } : null;
    },
    [store],
  );
  const noTitles = useCallback(() => null, []);

  useEffect(() => sendStrayKeysToRow(), []);

  // A room closed because the user is no longer a member: the bucket list is out of date.
  useEffect(() => {
    const refresh = () => void bucketStore.refreshBuckets();
    window.addEventListener(MEMBERSHIP_ENDED_EVENT, refresh);
    return () => window.removeEventListener(MEMBERSHIP_ENDED_EVENT, refresh);
  }, []);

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

  const handleOpenActions = useCallback(
    (index: number, anchor: DOMRect) => {
      store.setFocusedIndex(index);
      setActionPanel({
        index,
        anchor: { top: anchor.top, bottom: anchor.bottom, left: anchor.left, width: anchor.width },
      });
    },
    [store],
  );
  const closeActions = useCallback(() => setActionPanel(null), []);

  const appendTask = useCallback(() => {
    const count = store.getSnapshot().tasks.length;
    store.dispatch('insertAfter', count - 1);
    store.setFocusedIndex(count);
    requestAnimationFrame(() => listRef.current?.scrollToIndex(count, 'end'));
  }, [store]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const position = bucketNumberBinding(event);
      if (position !== null) {
        const target = bucketStore.getState().buckets[position];
        if (target) {
          event.preventDefault();
          bucketStore.setActiveBucket(target.bucketId);
        }
        return;
      }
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
        case 'toggleSettings':
          setSettingsOpen((open) => !open);
          return;
        case 'openShare': {
          const active = bucketStore.getState().activeBucketId;
          if (active !== null) setShareBucketId(active);
          return;
        }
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
  const historyBucket = buckets.buckets.find((bucket) => bucket.bucketId === historyBucketId);
  const historyOfOpen = historyBucket !== undefined && historyBucket.bucketId === buckets.activeBucketId;

  return (
    <div className="app-page">
      <ShortcutReference
        open={shortcutsOpen}
        onOpenChange={setShortcutsOpen}
        onClosed={() => listRef.current?.focusRow()}
      />
      <Notices />
      {narrow ? (
        <>
          <NarrowHeader bucketName={activeBucket?.name} onOpenBuckets={() => setMobileBucketOpen(true)} />
          <MobileBanner />
        </>
      ) : (
        <LeftColumn
          githubUsername={githubUsername}
          buckets={buckets}
          pendingCount={pending.length}
          onShare={setShareBucketId}
          onOpenInvites={bar.openInbox}
        />
      )}
      <main className="centre-column">
        <TaskList
          ref={listRef}
          store={store}
          snapshot={snapshot}
          bucketId={buckets.activeBucketId}
          narrow={narrow}
          onAction={handleDispatch}
          onOpenActions={handleOpenActions}
          onScroll={closeActions}
          highlight={bar.highlight}
        />
      </main>
      {!narrow && (
        <aside className="right-column">
          {(notesPanelForceOpen || Boolean(focusedTask?.notes)) && (
            <NotesColumn
              task={focusedTask}
              shouldFocus={shouldFocusNotes}
              onUpdateNotes={updateNotes}
              onEscapeToTask={handleEscapeToTask}
              onDidFocus={clearNotesFocus}
            />
          )}
        </aside>
      )}
      {narrow && notesDrawerMounted.current && (
        <Suspense>
          <NotesDrawer
            open={mobileNotesOpen}
            onOpenChange={setMobileNotesOpen}
            task={focusedTask}
            onUpdateNotes={updateNotes}
            onDidFocus={clearNotesFocus}
          />
        </Suspense>
      )}
      {narrow && <AddTaskButton onAdd={appendTask} />}
      <CommandBar
        bar={bar}
        store={store}
        tasks={snapshot.tasks}
        buckets={buckets.buckets}
        activeBucketId={buckets.activeBucketId}
        pending={pending}
        searchOnly={narrow}
        onJump={jumpTo}
        onSwitchBucket={switchBucket}
        onChooseInvite={(invite) => setConfirmInvite(pending.find((p) => p.id === invite.id) ?? null)}
      />
      {bar.state.createBucketDialogOpen && (
        <Suspense>
          <NewBucketDialog
            open
            onOpenChange={bar.setCreateBucketDialogOpen}
            onCreate={(name) => bucketStore.createBucket(name)}
            onCreated={switchBucket}
          />
        </Suspense>
      )}
      {historyBucket && (
        <Suspense>
          <HistoryPanel
            key={historyBucket.bucketId}
            bucketId={historyBucket.bucketId}
            bucketName={historyBucket.name}
            focusedTask={
              historyOfOpen && focusedTask ? { id: focusedTask.id, title: focusedTask.title } : null
            }
            lookup={historyOfOpen ? lookupOpenTask : noTitles}
            onClose={() => setHistoryBucketId(null)}
          />
        </Suspense>
      )}
      <PortabilityDialogs buckets={buckets} store={store} />
      <AroundPanels
        narrow={narrow}
        buckets={buckets}
        invites={invites}
        pending={pending}
        focusedTask={focusedTask}
        settingsOpen={settingsOpen}
        setSettingsOpen={setSettingsOpen}
        onSignOut={onSignOut}
        signOutFailed={signOutFailed}
        shareBucketId={shareBucketId}
        setShareBucketId={setShareBucketId}
        confirmInvite={confirmInvite}
        setConfirmInvite={setConfirmInvite}
        invitesOpen={invitesOpen}
        setInvitesOpen={setInvitesOpen}
        mobileBucketOpen={mobileBucketOpen}
        setMobileBucketOpen={setMobileBucketOpen}
        actionPanel={actionPanel}
        setActionPanel={setActionPanel}
        onAction={handleDispatch}
      />
    </div>
  );
}
