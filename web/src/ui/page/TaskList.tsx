import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  type Ref,
} from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { engine } from '../../engine/engine';
import type { StoreSnapshot, TaskStoreApi } from '../../engine/taskStore';
import type { Highlight } from '../commandBar/commandBarState';
import type { RowAction } from '../keys/bindings';
import { LOAD_OLDER_WITHIN_PX, OVERSCAN_ROWS, ROW_HEIGHT_PX } from '../layout';
import { showNotice } from '../notices/notices';
import { pasteIntoRow } from '../rows/outlinePaste';
import { focusHighlightedRow } from '../rows/rowFocus';
import { TaskRow } from '../rows/TaskRow';
import { useTokenSources } from '../tokenMenu/useTokenSources';
import { activeBranchesOf } from './activeBranches';

export interface TaskListHandle {
  scrollToIndex(index: number, align: 'start' | 'center' | 'end' | 'auto'): void;
  /**
   * Gives the keyboard back to the focused row (after a dialog or panel had it): its input while
   * editing, else its body; a row not drawn yet is focused anew so that it takes it once drawn.
   */
  focusRow(): void;
}

interface TaskListProps {
  ref?: Ref<TaskListHandle>;
  store: TaskStoreApi;
  snapshot: StoreSnapshot;
  bucketId: string | null;
  narrow: boolean;
  onAction(action: RowAction, index: number): void;
  onOpenActions?: (index: number, anchor: DOMRect) => void;
  onScroll?: () => void;
  /** The row that flashes after a jump from the command bar. */
  highlight?: Highlight | null;
}

/** The task tree as a virtualised list of fixed-height rows. */
export function TaskList({
  ref,
  store,
  snapshot,
  bucketId,
  narrow,
  onAction,
  onOpenActions,
  onScroll,
  highlight = null,
}: TaskListProps) {
  const { tasks, focusedIndex, isLoading, focusChangedByOthers } = snapshot;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: tasks.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT_PX,
    overscan: OVERSCAN_ROWS,
    // The virtualiser keys its items by index (its default), so it never reads a row it does not draw;
    // the rows drawn are keyed by task id below. The first view is at the end of the list, so the first
    // draw starts there rather than drawing the top rows first.
    initialOffset: () => tasks.length * ROW_HEIGHT_PX,
    paddingStart: 8,
    paddingEnd: narrow ? 80 : 8,
  });

  useImperativeHandle(
    ref,
    () => ({
      scrollToIndex: (index, align) => virtualizer.scrollToIndex(index, { align }),
      focusRow() {
        if (focusHighlightedRow(scrollRef.current ?? undefined)) return;
        const { focusedIndex: index } = store.getSnapshot();
        if (index < 0) return;
        virtualizer.scrollToIndex(index, { align: 'auto' });
        store.setFocusedIndex(-1);
        requestAnimationFrame(() => store.setFocusedIndex(index));
      },
    }),
    [virtualizer, store],
  );

  // The outliner opens at the end of the list, once per bucket.
  const firstViewFor = useRef<string | null>(null);
  useEffect(() => {
    if (isLoading || bucketId === null) return;
    if (tasks.length === 0) {
      store.dispatch('insertAfter', -1);
      return;
    }
    if (firstViewFor.current === bucketId) return;
    firstViewFor.current = bucketId;
    requestAnimationFrame(() => {
      const last = store.getSnapshot().tasks.length - 1;
      if (last < 0) return;
      virtualizer.scrollToIndex(last, { align: 'end' });
      store.setFocusedIndex(last);
    });
  }, [isLoading, tasks.length, bucketId, store, virtualizer]);

  // Store operations that move the focus reach the view here, after every render and before the browser
  // handles the next key, so that key already finds the row it is meant for.
  useLayoutEffect(() => {
    const index = store.consumePendingFocus();
    if (index === null) return;
    store.setFocusedIndex(index);
    virtualizer.scrollToIndex(index, { align: 'auto' });
  });

  const loadingOlder = useRef(false);
  const handleScroll = useCallback(() => {
    onScroll?.();
    const element = scrollRef.current;
    if (!element || !store.getSnapshot().hasMore || loadingOlder.current) return;
    if (element.scrollTop > LOAD_OLDER_WITHIN_PX) return;
    loadingOlder.current = true;
    const offset = element.scrollTop;
    const height = element.scrollHeight;
    void store.loadOlder().then(() =>
      requestAnimationFrame(() => {
        // Older rows arrive above: keep the rows in view where they were.
        element.scrollTop = offset + (element.scrollHeight - height);
        loadingOlder.current = false;
      }),
    );
  }, [store, onScroll]);

  const branches = useMemo(() => activeBranchesOf(tasks.depths), [tasks.depths]);
  const onChangeTitle = useCallback(
    (taskId: string, text: string) => store.updateTitle(taskId, text),
    [store],
  );
  const onCommitTitle = useCallback(
    (taskId: string, text: string) => store.commitParsedTitle(taskId, text),
    [store],
  );
  const onFocus = useCallback((index: number) => store.setFocusedIndex(index), [store]);
  const tokenSources = useTokenSources(bucketId);
  const onPasteOutline = useCallback(
    (taskId: string, text: string) =>
      pasteIntoRow(
        {
          isOutlineText: (pasted) => engine().isOutlineText(pasted),
          outlineSummary: (pasted, format) => engine().outlineSummary(pasted, format),
          loadedTasks: () => store.getSnapshot().tasks.length,
          pasteOutline: (id, pasted) => store.pasteOutline(id, pasted),
        },
        taskId,
        text,
        showNotice,
      ),
    [store],
  );

  return (
    <div ref={scrollRef} className="task-list" role="tree" onScroll={handleScroll}>
      <div className="task-list-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const task = tasks.at(item.index);
          if (task === undefined) return null;
          return (
            <div
              key={task.id}
              className="task-list-item"
              data-index={item.index}
              style={{ transform: `translateY(${item.start}px)`, height: item.size }}
            >
              <TaskRow
                task={task}
                index={item.index}
                isFocused={item.index === focusedIndex}
                // Only the focused row reads it; the others keep one value, so they stay memoised.
                autoEdit={item.index !== focusedIndex || !focusChangedByOthers}
                activeBranches={branches[item.index]!}
                narrow={narrow}
                tokenSources={tokenSources}
                onChangeTitle={onChangeTitle}
                onCommitTitle={onCommitTitle}
                onAction={onAction}
                onFocus={onFocus}
                onPasteOutline={onPasteOutline}
                onOpenActions={narrow ? onOpenActions : undefined}
                highlightToken={highlight?.taskId === task.id ? highlight.token : 0}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
