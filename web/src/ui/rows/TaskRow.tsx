import { memo, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { Ellipsis } from 'lucide-react';
import type { Task } from '../../engine/types';
import { sameBranches } from '../page/activeBranches';
import { editingBinding, navigationBinding, type RowAction, type RowBinding } from '../keys/bindings';
import { INDENT_PX, INPUT_FOCUS_DELAY_MS } from '../layout';
import { Connectors } from './Connectors';
import { FormattedTitle } from './FormattedTitle';
import { StatusIcon } from './StatusIcon';
import './rows.css';

export interface TaskRowProps {
  task: Task;
  index: number;
  isFocused: boolean;
  activeBranches: readonly boolean[];
  narrow: boolean;
  onChangeTitle(index: number, text: string): void;
  onCommitTitle(index: number, text: string): void;
  onAction(action: RowAction, index: number): void;
  onFocus(index: number): void;
  /** Narrow screens only: opens the touch action bar for this row. */
  onOpenActions?: (index: number, anchor: DOMRect) => void;
  /** Non-zero while the row flashes after a jump; a new value restarts the flash. */
  highlightToken?: number;
}

const PLACEHOLDER = 'Type a task…';

function TaskRowView(props: TaskRowProps) {
  const { task, index, isFocused, activeBranches, narrow } = props;
  const { onChangeTitle, onCommitTitle, onAction, onFocus, onOpenActions, highlightToken = 0 } = props;
  const rowRef = useRef<HTMLDivElement>(null);
  const [editing, setEditing] = useState(() => task.title === '');
  const bodyRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const empty = task.title === '';
  const done = task.status === 'complete' || task.status === 'released';

  // An empty focused row is always being typed into; a row that loses the focus stops editing
  // without a commit (what was typed is already the title).
  useEffect(() => {
    if (isFocused && empty) setEditing(true);
    if (!isFocused) setEditing(false);
  }, [isFocused, empty]);

  useEffect(() => {
    if (!isFocused) return;
    if (!editing) {
      bodyRef.current?.focus({ preventScroll: true });
      return;
    }
    const timer = setTimeout(() => inputRef.current?.focus({ preventScroll: true }), INPUT_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isFocused, editing]);

  // A second jump to the same row starts its flash over.
  useEffect(() => {
    if (highlightToken === 0) return;
    for (const animation of rowRef.current?.getAnimations() ?? []) animation.currentTime = 0;
  }, [highlightToken]);

  // `text` is what the row shows now: the input's value while editing.
  const run = (binding: RowBinding, event: KeyboardEvent, text: string) => {
    event.preventDefault();
    event.stopPropagation();
    switch (binding.kind) {
      case 'startEditing':
        setEditing(true);
        return;
      case 'exitEditing':
        onCommitTitle(index, text);
        setEditing(false);
        requestAnimationFrame(() => bodyRef.current?.focus({ preventScroll: true }));
        return;
      case 'action':
        if (binding.commitFirst) onCommitTitle(index, text);
        onAction(binding.action, index);
    }
  };

  const onBodyKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Until the newly focused row takes the keyboard focus, keys still land here; they must not act
    // on a row that is no longer the focused one.
    if (editing || !isFocused || event.target !== event.currentTarget) return;
    const binding = navigationBinding(event, empty);
    if (binding) run(binding, event, task.title);
  };

  const onInputKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // The token menu gets the key first once it exists; nothing consumes it before the row yet.
    const text = event.currentTarget.value;
    const binding = editingBinding(event, text === '');
    if (binding) run(binding, event, text);
  };

  const onTitleClick = (event: MouseEvent) => {
    event.stopPropagation();
    onFocus(index);
    setEditing(true);
  };

  const onActionsClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onOpenActions?.(index, event.currentTarget.getBoundingClientRect());
  };

  return (
    <div
      ref={rowRef}
      className={`task-row${highlightToken !== 0 ? ' task-highlight-flash' : ''}`}
      role="treeitem"
      aria-level={task.depth + 1}
      aria-selected={isFocused}
    >
      <Connectors depth={task.depth} activeBranches={activeBranches} />
      <span className="task-row-indent" style={{ width: INDENT_PX * (task.depth + 1) }} />
      <div
        ref={bodyRef}
        className={`task-row-body${isFocused ? ' focused' : ''}${done ? ' done' : ''}`}
        tabIndex={isFocused && !editing ? 0 : -1}
        onClick={() => onFocus(index)}
        onKeyDown={onBodyKeyDown}
        data-status={task.status}
      >
        <button
          type="button"
          className="task-status"
          tabIndex={-1}
          aria-label={`Status: ${task.status}`}
          onClick={(event) => {
            event.stopPropagation();
            onAction('statusForward', index);
          }}
        >
          <StatusIcon status={task.status} size={narrow ? 24 : 16} />
        </button>
        {editing ? (
          <input
            ref={inputRef}
            className="task-title task-title-input"
            value={task.title}
            placeholder={PLACEHOLDER}
            spellCheck={false}
            onChange={(event) => onChangeTitle(index, event.target.value)}
            onKeyDown={onInputKeyDown}
            onClick={(event) => event.stopPropagation()}
          />
        ) : (
          <span className="task-title task-title-view" onClick={onTitleClick}>
            {empty ? (
              <span className="task-placeholder">{PLACEHOLDER}</span>
            ) : (
              <FormattedTitle title={task.title} status={task.status} />
            )}
          </span>
        )}
        {onOpenActions && (
          <button
            type="button"
            className="task-actions"
            tabIndex={-1}
            aria-label="Task actions"
            onClick={onActionsClick}
          >
            <Ellipsis size={16} />
          </button>
        )}
      </div>
    </div>
  );
}

/** A row redraws only when one of its inputs changed; the task is compared by identity. */
export const TaskRow = memo(TaskRowView, (before, after) => {
  for (const key of Object.keys(after) as (keyof TaskRowProps)[]) {
    if (key === 'activeBranches') {
      if (!sameBranches(before.activeBranches, after.activeBranches)) return false;
    } else if (before[key] !== after[key]) {
      return false;
    }
  }
  return Object.keys(before).length === Object.keys(after).length;
});
