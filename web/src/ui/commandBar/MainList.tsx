import { Command } from 'cmdk';
import {
  Compass,
  Download,
  Folder,
  History,
  Inbox,
  Keyboard,
  Moon,
  Plus,
  Settings,
  Sun,
  Upload,
} from 'lucide-react';
import { useMemo, type ReactNode } from 'react';
import type { InviteSummary } from '../../engine/types';
import type { Bucket } from '../../sync/bucketApi';
import type { BarActions } from './barActions';
import {
  bucketEntries,
  COMMAND_BY_ID,
  countLine,
  inboxLabel,
  matchingCommands,
  nextLabel,
  type CommandId,
  type QueryFacts,
} from './commandBarModel';
import { InviteEntry, ListedTaskEntry, keepQueryFocus } from './Entries';
import type { ListSearch } from './listSearch';

interface MainListProps {
  facts: QueryFacts;
  search: ListSearch;
  buckets: readonly Bucket[];
  activeBucketId: string | null;
  pending: readonly InviteSummary[];
  searchOnly: boolean;
  darkTheme: boolean;
  actions: BarActions;
}

/** Tasks, buckets, For you and commands for the query, each drawn only when it applies. */
export function MainList(props: MainListProps) {
  const { facts, search, searchOnly, actions } = props;
  const searched = !facts.blank && !facts.commandMode;
  const found = useMemo(
    () => (searched ? search.session().search(facts.query) : null),
    [searched, facts.query, search],
  );
  const buckets = searchOnly ? null : bucketEntries(facts, props.buckets, props.activeBucketId);
  const commands = searchOnly ? null : matchingCommands(facts);

  return (
    <>
      {found && found.results.length === 0 && <div className="command-empty">No tasks found</div>}
      {found && found.results.length > 0 && (
        <Command.Group heading="Tasks">
          {found.results.map((hit) => (
            <ListedTaskEntry
              key={hit.id}
              search={search}
              index={hit.index}
              id={hit.id}
              value={`task:${hit.id}`}
              onJump={actions.jump}
            />
          ))}
          {countLine(found.results.length, found.totalCount) && (
            <div className="command-count">{countLine(found.results.length, found.totalCount)}</div>
          )}
        </Command.Group>
      )}
      {buckets && (
        <Command.Group heading="Buckets">
          {buckets.map((bucket) => (
            <Command.Item
              key={bucket.bucketId}
              value={`bucket:${bucket.bucketId}`}
              onSelect={() => actions.switchBucket(bucket.bucketId)}
              className="command-item"
            >
              <Folder size={16} className="command-icon" />
              <span className="command-item-title">
                Switch to <span className="command-strong">{bucket.name}</span>
              </span>
            </Command.Item>
          ))}
        </Command.Group>
      )}
      {!searchOnly && facts.blank && <ForYou search={search} pending={props.pending} actions={actions} />}
      {commands && commands.length > 0 && (
        <>
          {!facts.blank && <Command.Separator alwaysRender className="command-separator" />}
          <Commands
            commands={commands.map((c) => c.id)}
            search={search}
            pending={props.pending}
            darkTheme={props.darkTheme}
            actions={actions}
          />
        </>
      )}
    </>
  );
}

function ForYou({ search, pending, actions }: Pick<MainListProps, 'search' | 'pending' | 'actions'>) {
  const selection = useMemo(() => search.session().forYou(pending), [search, pending]);
  if (selection.items.length === 0) return null;
  const heading = (
    <span className="command-heading-row">
      For you
      {selection.moreCount > 0 && (
        <button
          type="button"
          className="command-more"
          onMouseDown={keepQueryFocus}
          onClick={actions.enterInbox}
        >
          {selection.moreCount} more · open inbox to see all
        </button>
      )}
    </span>
  );
  return (
    <Command.Group heading={heading}>
      {selection.items.map((item) => {
        if (item.kind === 'invite') {
          return (
            <InviteEntry
              key={`invite:${item.invite.id}`}
              invite={item.invite}
              onSelect={() => actions.chooseInvite(item.invite)}
            />
          );
        }
        return (
          <ListedTaskEntry
            key={item.id}
            search={search}
            index={item.index}
            id={item.id}
            value={`overdue:${item.id}`}
            onJump={actions.jump}
          >
            <span className="badge-overdue">overdue</span>
            <span className="command-age">{item.age}</span>
          </ListedTaskEntry>
        );
      })}
    </Command.Group>
  );
}

const ICONS: Record<CommandId, (dark: boolean) => ReactNode> = {
  next: () => <Compass size={16} className="command-icon" />,
  inbox: () => <Inbox size={16} className="command-icon" />,
  'open-settings': () => <Settings size={16} className="command-icon" />,
  'toggle-theme': (dark) =>
    dark ? <Sun size={16} className="command-icon" /> : <Moon size={16} className="command-icon" />,
  'new-bucket': () => <Plus size={16} className="command-icon" />,
  'keyboard-shortcuts': () => <Keyboard size={16} className="command-icon" />,
  history: () => <History size={16} className="command-icon" />,
  'export-bucket': () => <Download size={16} className="command-icon" />,
  import: () => <Upload size={16} className="command-icon" />,
};

function Commands({
  commands,
  search,
  pending,
  darkTheme,
  actions,
}: { commands: CommandId[] } & Pick<MainListProps, 'search' | 'pending' | 'darkTheme' | 'actions'>) {
  // The live labels cost a pass over the list; they are worked out only while they are drawn.
  const showsNext = commands.includes('next');
  const showsInbox = commands.includes('inbox');
  const next = useMemo(
    () => (showsNext ? nextLabel(search.session().nextSummary()) : ''),
    [showsNext, search],
  );
  const inbox = useMemo(
    () => (showsInbox ? inboxLabel(search.session().inboxSummary(pending)) : ''),
    [showsInbox, search, pending],
  );
  return (
    <Command.Group heading="Commands">
      {commands.map((id) => {
        const command = COMMAND_BY_ID[id];
        const label = id === 'next' ? next : id === 'inbox' ? inbox : command.label;
        return (
          <Command.Item
            key={id}
            value={`command:${id}`}
            onSelect={() => actions.runCommand(id)}
            className="command-item"
          >
            {ICONS[id](darkTheme)}
            <span className="command-item-title">{label}</span>
            {command.hint && <kbd className="command-hint">{command.hint}</kbd>}
          </Command.Item>
        );
      })}
    </Command.Group>
  );
}
