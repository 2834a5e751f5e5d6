import * as Dialog from '@radix-ui/react-dialog';
import { Bot, History } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { HistoryChange } from '../../sync/historyApi';
import { historyApi, memberNames } from '../root/services';
import {
  appendPage,
  entryView,
  groupByDay,
  HISTORY_PAGE,
  restoreChangedNothing,
  type EntryView,
  type TaskLookup,
} from './historyEntries';
import { refocusRowSoon } from '../rows/rowFocus';
import { RestoreConfirm, type RestoreChoice } from './RestoreConfirm';
import './history.css';

export interface HistoryPanelProps {
  bucketId: string;
  bucketName: string;
  /** The open bucket's focused task, offered for a restore of its subtree only. */
  focusedTask: { id: string; title: string } | null;
  /** A task of the open list, or null (another bucket, or the task is gone). */
  lookup: TaskLookup;
  onClose(): void;
}

/** What the last restore did, shown under the list until the next one. */
type Outcome =
  | { kind: 'restored'; text: string; undo: { at: number; taskId?: string } | null }
  | { kind: 'unchanged' | 'failed'; text: string };

export const momentText = (at: number) =>
  new Date(at).toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
  });

const errorText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

/**
 * The bucket's recent change sets ("who changed what, when") and restoring the bucket, or the focused
 * task's subtree, to the moment of one of them. A restore is itself a change set: the room carries it to
 * every open page, and it shows up here as the newest entry.
 */
export default function HistoryPanel({
  bucketId,
  bucketName,
  focusedTask,
  lookup,
  onClose,
}: HistoryPanelProps) {
  const [changes, setChanges] = useState<HistoryChange[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [logins, setLogins] = useState<ReadonlyMap<string, string | null>>(new Map());
  const [choosing, setChoosing] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadFirstPage = useCallback(async () => {
    setLoading(true);
    try {
      const page = await historyApi.listChanges(bucketId, HISTORY_PAGE);
      if (!live.current) return;
      setChanges(page);
      setHasMore(page.length === HISTORY_PAGE);
      setLoadError(null);
    } catch (error) {
      if (live.current) setLoadError(errorText(error, 'Could not load the history'));
    } finally {
      if (live.current) setLoading(false);
    }
  }, [bucketId]);

  useEffect(() => void loadFirstPage(), [loadFirstPage]);

  const loadOlder = async () => {
    const oldest = changes.at(-1);
    if (!oldest || loading) return;
    setLoading(true);
    try {
      const page = await historyApi.listChanges(bucketId, HISTORY_PAGE, oldest.seq);
      if (!live.current) return;
      const next = appendPage(changes, page, HISTORY_PAGE);
      setChanges(next.changes);
      setHasMore(next.hasMore);
    } catch (error) {
      if (live.current) setLoadError(errorText(error, 'Could not load older changes'));
    } finally {
      if (live.current) setLoading(false);
    }
  };

  // Authors are shown by login, looked up once per user for the life of the panel.
  useEffect(() => {
    const unknown = [...new Set(changes.map((c) => c.author.uid))].filter(
      (uid): uid is string => uid !== null && !logins.has(uid),
    );
    if (unknown.length === 0) return;
    void Promise.all(
      unknown.map(async (uid) => [uid, await memberNames.resolveUidToUsername(uid)] as const),
    ).then((found) => {
      if (live.current) setLogins((known) => new Map([...known, ...found]));
    });
  }, [changes, logins]);

  // The keys start on the newest entry once there is one, unless they already moved elsewhere.
  useEffect(() => {
    if (document.activeElement === listRef.current)
      listRef.current?.querySelector<HTMLElement>('.history-entry')?.focus();
  }, [changes]);

  // The ages are as of the last change to the list, which is fresh enough for a panel kept briefly.
  const groups = useMemo(() => {
    const now = Date.now();
    const views = changes.map((c) => entryView(c, (uid) => logins.get(uid), lookup, now));
    return groupByDay(views, now);
  }, [changes, logins, lookup]);

  const focusEntry = (seq: number) =>
    requestAnimationFrame(() =>
      listRef.current?.querySelector<HTMLElement>(`[data-seq="${seq}"]`)?.focus({ preventScroll: false }),
    );

  const onListKey = (event: KeyboardEvent<HTMLOListElement>) => {
    const entries = [...(listRef.current?.querySelectorAll<HTMLElement>('.history-entry') ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    let target: number | null = null;
    if (event.key === 'ArrowDown') target = Math.min(at + 1, entries.length - 1);
    else if (event.key === 'ArrowUp') target = Math.max(at - 1, 0);
    else if (event.key === 'Home') target = 0;
    else if (event.key === 'End') target = entries.length - 1;
    if (target === null || entries.length === 0) return;
    event.preventDefault();
    entries[target]?.focus();
  };

  const restore = async (entry: EntryView, choice: RestoreChoice) => {
    if (busy) return;
    setBusy(true);
    const taskId = choice === 'subtree' ? focusedTask?.id : undefined;
    try {
      // Read the newest number just before, so "nothing changed" is told apart from a restore.
      const newest = (await historyApi.listChanges(bucketId, 1))[0]?.seq ?? null;
      const seq = await historyApi.restore(bucketId, entry.at, taskId);
      if (!live.current) return;
      const what = taskId !== undefined ? `“${focusedTask?.title ?? ''}” and its subtasks` : bucketName;
      if (restoreChangedNothing(seq, newest)) {
        setOutcome({ kind: 'unchanged', text: `Nothing to restore: ${what} already looked like that.` });
      } else {
        // Undoing the restore is a restore to the moment just before it, of the same tasks.
        const made = (await historyApi.listChanges(bucketId, 5)).find((c) => c.seq === seq);
        setOutcome({
          kind: 'restored',
          text: `Restored ${what} to ${momentText(entry.at)}.`,
          undo: made ? { at: made.at - 1, taskId } : null,
        });
      }
      // The confirmation goes; the keyboard waits on the list for the refreshed entries.
      listRef.current?.focus();
      setChoosing(null);
      await loadFirstPage();
    } catch (error) {
      if (live.current)
        setOutcome({ kind: 'failed', text: `Restore failed: ${errorText(error, 'unknown error')}` });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const undoRestore = async (undo: { at: number; taskId?: string }) => {
    if (busy) return;
    setBusy(true);
    try {
      await historyApi.restore(bucketId, undo.at, undo.taskId);
      if (!live.current) return;
      setOutcome({ kind: 'unchanged', text: 'Restore undone.' });
      await loadFirstPage();
    } catch (error) {
      if (live.current)
        setOutcome({ kind: 'failed', text: `Undo failed: ${errorText(error, 'unknown error')}` });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content history-panel"
          // The page's own keys stay out of the panel.
          onKeyDown={(event) => event.stopPropagation()}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            listRef.current?.focus();
          }}
          onEscapeKeyDown={(event) => {
            if (choosing === null) return;
            // Escape first leaves the confirmation, back on its entry.
            event.preventDefault();
            const seq = choosing;
            setChoosing(null);
            focusEntry(seq);
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            refocusRowSoon();
          }}
        >
          <Dialog.Title className="dialog-title history-title">
            <History size={16} aria-hidden="true" /> History of {bucketName}
          </Dialog.Title>
          <Dialog.Description className="dialog-description">
            Who changed what, and when. Choose a change to restore to how things were right after it.
          </Dialog.Description>
          {loadError && (
            <p className="history-error" role="alert">
              {loadError}
            </p>
          )}
          <ol
            ref={listRef}
            className="history-list"
            aria-label="Changes, newest first"
            tabIndex={-1}
            onKeyDown={onListKey}
          >
            {groups.map((group) => (
              <li key={`${group.label}-${group.entries[0]!.seq}`} className="history-day">
                <h3 className="history-day-label">{group.label}</h3>
                <ol className="history-day-entries">
                  {group.entries.map((entry) => (
                    <li key={entry.seq}>
                      <button
                        type="button"
                        className="history-entry"
                        data-seq={entry.seq}
                        aria-expanded={choosing === entry.seq}
                        title={momentText(entry.at)}
                        onClick={() => setChoosing(choosing === entry.seq ? null : entry.seq)}
                      >
                        <span className="history-author">
                          {entry.agent && <Bot size={12} aria-hidden="true" />}
                          {entry.author}
                        </span>
                        <span className="history-touched">changed {entry.touched}</span>
                        <span className="history-age">{entry.age}</span>
                      </button>
                      {choosing === entry.seq && (
                        <RestoreConfirm
                          moment={momentText(entry.at)}
                          bucketName={bucketName}
                          focusedTitle={focusedTask?.title ?? null}
                          busy={busy}
                          onChoose={(choice) => void restore(entry, choice)}
                          onCancel={() => {
                            setChoosing(null);
                            focusEntry(entry.seq);
                          }}
                        />
                      )}
                    </li>
                  ))}
                </ol>
              </li>
            ))}
          </ol>
          {!loading && changes.length === 0 && !loadError && (
            <p className="history-empty">No changes kept for this bucket yet.</p>
          )}
          {hasMore && (
            <button
              type="button"
              className="button button-outline button-small history-older"
              disabled={loading}
              onClick={() => void loadOlder()}
            >
              Older changes
            </button>
          )}
          {outcome && (
            <div className={`history-outcome history-outcome-${outcome.kind}`} role="status">
              <span>{outcome.text}</span>
              {outcome.kind === 'restored' && outcome.undo && (
                <button
                  type="button"
                  className="button button-outline button-small"
                  disabled={busy}
                  onClick={() => outcome.undo && void undoRestore(outcome.undo)}
                >
                  Undo restore
                </button>
              )}
            </div>
          )}
          {/* Keys have Escape; a finger on a phone needs something to tap. */}
          <div className="dialog-buttons">
            <Dialog.Close className="button button-outline">Close</Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
