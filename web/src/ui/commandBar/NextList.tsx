import { Command } from 'cmdk';
import { Compass } from 'lucide-react';
import type { NextItem } from '../../engine/types';
import { nextHeading } from './commandBarModel';
import { BackButton, TaskEntry } from './Entries';

const PLACEHOLDER_WIDTHS = ['65%', '80%', '95%'];

function startOfToday(): number {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

/** The server's suggested next tasks; placeholders until its reply comes. */
export function NextList({
  items,
  loading,
  onBack,
  onJump,
}: {
  items: readonly NextItem[] | null;
  loading: boolean;
  onBack(): void;
  onJump(taskId: string): void;
}) {
  if (loading || items === null) {
    return (
      <div className="command-placeholders" aria-busy="true">
        {PLACEHOLDER_WIDTHS.map((width) => (
          <div key={width} className="command-placeholder">
            <span className="command-placeholder-dot" />
            <span className="command-placeholder-bar" style={{ width }} />
          </div>
        ))}
      </div>
    );
  }
  if (items.length === 0) {
    return (
      <div className="command-empty command-empty-icon">
        <Compass size={16} />
        No actionable tasks — you're all caught up
      </div>
    );
  }
  const heading = (
    <span className="command-heading-row">
      <BackButton onBack={onBack} />
      <Compass size={14} />
      {nextHeading(items, startOfToday())}
    </span>
  );
  return (
    <Command.Group heading={heading}>
      {items.map((item) => (
        <TaskEntry
          key={item.taskId}
          value={`next:${item.taskId}`}
          title={item.title}
          status={item.status}
          onSelect={() => onJump(item.taskId)}
        />
      ))}
    </Command.Group>
  );
}
