import { ChevronLeft, ChevronRight, FileText, IndentDecrease, IndentIncrease, Trash2 } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { Task } from '../../engine/types';
import type { RowAction } from '../keys/bindings';
import { StatusIcon } from '../rows/StatusIcon';
import { placeActionBar, type Rect } from './placement';
import './touch.css';

/** Outside presses are watched only after this, so the tap that opened the bar does not close it. */
const WATCH_DELAY_MS = 50;

export interface TouchActionBarProps {
  task: Task;
  index: number;
  anchor: Rect;
  onAction(action: RowAction, index: number): void;
  onClose(): void;
}

/** The floating bar of task actions on touch screens. */
export default function TouchActionBar({ task, index, anchor, onAction, onClose }: TouchActionBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const timer = setTimeout(() => window.addEventListener('pointerdown', onPress, true), WATCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('pointerdown', onPress, true);
    };
  }, [onClose]);

  const { top, left } = placeActionBar(anchor, window.innerWidth, window.innerHeight);
  const act = (action: RowAction, closes: boolean) => () => {
    onAction(action, index);
    if (closes) onClose();
  };

  return (
    <div ref={ref} className="touch-bar" role="toolbar" aria-label="Task actions" style={{ top, left }}>
      <button type="button" aria-label="Outdent" onClick={act('outdent', true)}>
        <IndentDecrease size={18} />
      </button>
      <button type="button" aria-label="Indent" onClick={act('indent', true)}>
        <IndentIncrease size={18} />
      </button>
      <span className="touch-bar-separator" />
      <button type="button" aria-label="Previous status" onClick={act('statusBackward', false)}>
        <ChevronLeft size={18} />
      </button>
      <span className="touch-bar-status" data-status={task.status}>
        <StatusIcon status={task.status} />
      </span>
      <button type="button" aria-label="Next status" onClick={act('statusForward', false)}>
        <ChevronRight size={18} />
      </button>
      <span className="touch-bar-separator" />
      <button
        type="button"
        aria-label="Notes"
        data-has-notes={task.notes ? true : undefined}
        onClick={act('focusNotes', true)}
      >
        <FileText size={18} />
      </button>
      <button
        type="button"
        aria-label="Delete task"
        className="touch-bar-delete"
        onClick={act('forceDelete', true)}
      >
        <Trash2 size={18} />
      </button>
    </div>
  );
}
