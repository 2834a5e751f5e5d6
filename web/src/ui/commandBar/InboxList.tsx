import { Command } from 'cmdk';
import { Inbox } from 'lucide-react';
import { useMemo } from 'react';
import type { InboxGroup, InviteSummary } from '../../engine/types';
import type { BarActions } from './barActions';
import { inboxHeader } from './commandBarModel';
import type { InboxGroupName } from './commandBarState';
import { BackButton, InviteEntry, ListedTaskEntry } from './Entries';
import type { ListSearch } from './listSearch';

interface InboxListProps {
  search: ListSearch;
  pending: readonly InviteSummary[];
  expanded: ReadonlySet<InboxGroupName>;
  onBack(): void;
  onToggleGroup(name: InboxGroupName): void;
  actions: BarActions;
}

/** Overdue tasks and invites, two of each until their group is expanded. */
export function InboxList({ search, pending, expanded, onBack, onToggleGroup, actions }: InboxListProps) {
  const overdueOpen = expanded.has('overdue');
  const invitesOpen = expanded.has('invites');
  const groups = useMemo(
    () => search.session().inboxGroups(pending, overdueOpen, invitesOpen),
    [search, pending, overdueOpen, invitesOpen],
  );
  const { overdue, invites } = groups;
  return (
    <>
      <div className="command-inbox-header">
        <BackButton onBack={onBack} />
        <Inbox size={14} />
        {inboxHeader(overdue.total, invites.total)}
      </div>
      {overdue.total > 0 && (
        <Command.Group heading={<span className="badge-overdue-header">Overdue · {overdue.total}</span>}>
          {overdue.items.map((item) => {
            if (item.kind !== 'overdue') return null;
            return (
              <ListedTaskEntry
                key={item.id}
                search={search}
                index={item.index}
                id={item.id}
                value={`overdue:${item.id}`}
                onJump={actions.jump}
              >
                <span className="command-age">{item.age}</span>
              </ListedTaskEntry>
            );
          })}
          <MoreEntry group={overdue} name="overdue" what="overdue" onToggle={onToggleGroup} />
        </Command.Group>
      )}
      {invites.total > 0 && (
        <Command.Group heading={`Invites · ${invites.total}`}>
          {invites.items.map((item) =>
            item.kind === 'invite' ? (
              <InviteEntry
                key={item.invite.id}
                invite={item.invite}
                onSelect={() => actions.chooseInvite(item.invite)}
              />
            ) : null,
          )}
          <MoreEntry group={invites} name="invites" what="invites" onToggle={onToggleGroup} />
        </Command.Group>
      )}
      {overdue.total === 0 && invites.total === 0 && (
        <div className="command-empty command-empty-icon">
          <Inbox size={16} />
          Nothing here — you're all caught up
        </div>
      )}
    </>
  );
}

function MoreEntry({
  group,
  name,
  what,
  onToggle,
}: {
  group: InboxGroup;
  name: InboxGroupName;
  what: string;
  onToggle(name: InboxGroupName): void;
}) {
  if (group.hiddenCount === 0) return null;
  return (
    <Command.Item
      value={`more:${name}`}
      onSelect={() => onToggle(name)}
      className="command-item command-more-entry"
    >
      +{group.hiddenCount} more {what}
    </Command.Item>
  );
}
