// The entries the bar's lists share: a task (its status and drawn title) and an invite.
import { Command } from 'cmdk';
import { Folder } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import type { InviteSummary, Status } from '../../engine/types';
import { FormattedTitle } from '../rows/FormattedTitle';
import { StatusIcon } from '../rows/StatusIcon';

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
