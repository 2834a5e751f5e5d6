// The entries the bar's lists share: a task (its status and drawn title), an invite, and the way back.
import { Command } from 'cmdk';
import { ArrowLeft, Folder } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import type { InviteSummary, Status } from '../../engine/types';
import { FormattedTitle } from '../rows/FormattedTitle';
import { StatusIcon } from '../rows/StatusIcon';
import type { ListSearch } from './listSearch';

export function TaskEntry({
  value,
  title,
  status,
  onSelect,
  children,
}: {
  value: string;
  title: string;
  status: Status;
  onSelect(): void;
  /** Drawn at the right: a badge, an age. */
  children?: ReactNode;
}) {
  return (
    <Command.Item value={value} onSelect={onSelect} className="command-item">
      <StatusIcon status={status} />
      <span className="command-item-title">
        {title === '' ? 'Untitled' : <FormattedTitle title={title} status={status} />}
      </span>
      {children}
    </Command.Item>
  );
}

/**
 * The task a search result names, by its row in the list; nothing when the list has changed under the
 * result since it was computed (the row there is another task now).
 */
export function ListedTaskEntry({
  search,
  index,
  id,
  value,
  onJump,
  children,
}: {
  search: ListSearch;
  index: number;
  id: string;
  value: string;
  onJump(id: string): void;
  children?: ReactNode;
}) {
  const task = search.tasks.at(index);
  if (task === undefined || task.id !== id) return null;
  return (
    <TaskEntry value={value} title={task.title} status={task.status} onSelect={() => onJump(id)}>
      {children}
    </TaskEntry>
  );
}

/** Back from a sub-list to the bar's main list, leaving the keyboard in the query. */
export function BackButton({ onBack }: { onBack(): void }) {
  return (
    <button
      type="button"
      className="command-back"
      aria-label="Back"
      onMouseDown={keepQueryFocus}
      onClick={onBack}
    >
      <ArrowLeft size={14} />
    </button>
  );
}

export function InviteEntry({ invite, onSelect }: { invite: InviteSummary; onSelect(): void }) {
  return (
    <Command.Item value={`invite:${invite.id}`} onSelect={onSelect} className="command-item">
      <Folder size={16} className="command-icon" />
      <span className="command-item-title">
        {invite.fromUsername} invited you to <span className="command-strong">{invite.bucketName}</span>
      </span>
      <span className="command-accept">accept</span>
    </Command.Item>
  );
}

/** A click on a button inside the bar leaves the keyboard in the query, where the list's keys work. */
export function keepQueryFocus(event: MouseEvent) {
  event.preventDefault();
}
