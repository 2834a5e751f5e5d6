import { useEffect, useMemo, useReducer, useState } from 'react';
import type { NextItem } from '../../engine/types';
import {
  commandBarReducer,
  HighlightTimer,
  INITIAL_COMMAND_BAR,
  type CommandBarState,
  type Highlight,
  type InboxGroupName,
} from './commandBarState';

/** The page's one command bar: its state, its operations and the flashing row. */
export interface CommandBarController {
  state: CommandBarState;
  highlight: Highlight | null;
  setOpen(open: boolean): void;
  toggle(): void;
  /** Opens the bar on the Inbox (the "invites" buttons). */
  openInbox(): void;
  setNextMode(on: boolean): void;
  setNextItems(items: readonly NextItem[] | null): void;
  setNextLoading(on: boolean): void;
  setInboxMode(on: boolean): void;
  toggleInboxGroup(name: InboxGroupName): void;
  setCreateBucketDialogOpen(open: boolean): void;
  /** Flashes a task's row after a jump. */
  flash(taskId: string): void;
}

export function useCommandBar(): CommandBarController {
  const [state, dispatch] = useReducer(commandBarReducer, INITIAL_COMMAND_BAR);
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  const timer = useMemo(() => new HighlightTimer(setHighlight), []);
  useEffect(() => () => timer.cancel(), [timer]);

  const operations = useMemo(
    () => ({
      setOpen: (open: boolean) => dispatch({ type: 'setOpen', open }),
      toggle: () => dispatch({ type: 'toggle' }),
      openInbox: () => {
        dispatch({ type: 'setInboxMode', on: true });
        dispatch({ type: 'setOpen', open: true });
      },
      setNextMode: (on: boolean) => dispatch({ type: 'setNextMode', on }),
      setNextItems: (items: readonly NextItem[] | null) => dispatch({ type: 'setNextItems', items }),
      setNextLoading: (on: boolean) => dispatch({ type: 'setNextLoading', on }),
      setInboxMode: (on: boolean) => dispatch({ type: 'setInboxMode', on }),
      toggleInboxGroup: (name: InboxGroupName) => dispatch({ type: 'toggleInboxGroup', name }),
      setCreateBucketDialogOpen: (open: boolean) => dispatch({ type: 'setCreateBucketDialogOpen', open }),
      flash: (taskId: string) => timer.flash(taskId),
    }),
    [timer],
  );
  return useMemo(() => ({ state, highlight, ...operations }), [state, highlight, operations]);
}

/** Cmd/Ctrl+K opens or closes the bar, also while typing. The notes editor keeps it to itself. */
export function isCommandBarKey(event: KeyboardEvent): boolean {
  return (event.metaKey || event.ctrlKey) && !event.shiftKey && !event.altKey && event.key === 'k';
}
