// The command bar's shared state: open or not, its modes, and the task whose row flashes after a jump.
// Rows read the flash; buttons elsewhere open the bar in Inbox mode.
import type { NextItem } from '../../engine/types';

export type InboxGroupName = 'overdue' | 'invites';

export interface CommandBarState {
  readonly open: boolean;
  readonly nextMode: boolean;
  /** The last Next reply, or null before one came. */
  readonly nextItems: readonly NextItem[] | null;
  readonly nextLoading: boolean;
  readonly inboxMode: boolean;
  readonly expandedInboxGroups: ReadonlySet<InboxGroupName>;
  readonly createBucketDialogOpen: boolean;
}

export const INITIAL_COMMAND_BAR: CommandBarState = {
  open: false,
  nextMode: false,
  nextItems: null,
  nextLoading: false,
  inboxMode: false,
  expandedInboxGroups: new Set(),
  createBucketDialogOpen: false,
};

export type CommandBarAction =
  | { type: 'setOpen'; open: boolean }
  | { type: 'toggle' }
  | { type: 'setNextMode'; on: boolean }
  | { type: 'setNextItems'; items: readonly NextItem[] | null }
  | { type: 'setNextLoading'; on: boolean }
  | { type: 'setInboxMode'; on: boolean }
  | { type: 'toggleInboxGroup'; name: InboxGroupName }
  | { type: 'setCreateBucketDialogOpen'; open: boolean };

function setOpen(state: CommandBarState, open: boolean): CommandBarState {
  if (open) return state.open ? state : { ...state, open: true };
  // Nothing of a mode survives a close.
  return {
    ...INITIAL_COMMAND_BAR,
    createBucketDialogOpen: state.createBucketDialogOpen,
  };
}

export function commandBarReducer(state: CommandBarState, action: CommandBarAction): CommandBarState {
  switch (action.type) {
    case 'setOpen':
      return setOpen(state, action.open);
    case 'toggle':
      return setOpen(state, !state.open);
    case 'setNextMode':
      // Leaving the mode forgets its reply, so coming back shows fresh suggestions.
      return action.on
        ? { ...state, nextMode: true }
        : { ...state, nextMode: false, nextItems: null, nextLoading: false };
    case 'setNextItems':
      return { ...state, nextItems: action.items };
    case 'setNextLoading':
      return { ...state, nextLoading: action.on };
    case 'setInboxMode':
      return { ...state, inboxMode: action.on, expandedInboxGroups: new Set() };
    case 'toggleInboxGroup': {
      const groups = new Set(state.expandedInboxGroups);
      if (!groups.delete(action.name)) groups.add(action.name);
      return { ...state, expandedInboxGroups: groups };
    }
    case 'setCreateBucketDialogOpen':
      return { ...state, createBucketDialogOpen: action.open };
  }
}

export const HIGHLIGHT_MS = 1500;

/** The flashing row: which task, and a token that changes with every jump so the flash restarts. */
export interface Highlight {
  readonly taskId: string;
  readonly token: number;
}

/**
 * Sets the highlight on each jump and clears it HIGHLIGHT_MS later. A second jump cancels the first
 * one's timer, so its flash lasts its full time.
 */
export class HighlightTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private token = 0;

  constructor(private readonly publish: (highlight: Highlight | null) => void) {}

  flash(taskId: string): void {
    this.cancel();
    this.publish({ taskId, token: ++this.token });
    this.timer = setTimeout(() => {
      this.timer = null;
      this.publish(null);
    }, HIGHLIGHT_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
