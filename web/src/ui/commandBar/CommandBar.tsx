import * as Dialog from '@radix-ui/react-dialog';
import { Command } from 'cmdk';
import { Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { RowList } from '../../engine/rowCache';
import type { TaskStoreApi } from '../../engine/taskStore';
import type { InviteSummary } from '../../engine/types';
import type { Bucket } from '../../sync/bucketApi';
import { openHistory } from '../page/pageEvents';
import { setPortabilityDialog } from '../portability/portabilityDialogs';
import { refocusRowSoon } from '../rows/rowFocus';
import { useTheme } from '../theme/ThemeContext';
import type { BarActions } from './barActions';
import { chipsFor, queryFacts, replaceLastWord, type CommandId } from './commandBarModel';
import { InboxList } from './InboxList';
import { MainList } from './MainList';
import { NextList } from './NextList';
import { useListSearch } from './listSearch';
import { isCommandBarKey, type CommandBarController } from './useCommandBar';
import { useNextRequests } from './useNextRequests';
import './commandBar.css';

export interface CommandBarProps {
  bar: CommandBarController;
  store: TaskStoreApi;
  tasks: RowList;
  buckets: readonly Bucket[];
  activeBucketId: string | null;
  pending: readonly InviteSummary[];
  /** Narrow screens: task search only. */
  searchOnly: boolean;
  /** Focuses the row at `index` and scrolls it into view. */
  onJump(index: number): void;
  onSwitchBucket(bucketId: string): void;
  onChooseInvite(invite: InviteSummary): void;
}

/** A key press sent to the window as if typed, so the page's own binding answers it (and toggles). */
function pressOnWindow(key: string) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

/** The modal search box: task search, commands, buckets, For you, Next and Inbox. */
export function CommandBar(props: CommandBarProps) {
  const { bar } = props;
  const { toggle } = bar;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!isCommandBarKey(event)) return;
      event.preventDefault();
      toggle();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggle]);

  return (
    <Dialog.Root open={bar.state.open} onOpenChange={bar.setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="command-overlay" />
        <OpenBar {...props} />
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The bar while it is open; its query lives and dies with it. */
function OpenBar(props: CommandBarProps) {
  const { bar, store, tasks, searchOnly } = props;
  const { state } = bar;
  const { resolvedTheme, setTheme } = useTheme();
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const nextMode = state.nextMode && !searchOnly;
  const inboxMode = state.inboxMode && !searchOnly;
  const search = useListSearch(store, tasks);
  useNextRequests(store, bar, search, nextMode);

  const session = search.session;
  const facts = useMemo(() => queryFacts(query), [query]);
  const mainMode = !nextMode && !inboxMode;
  const chips = useMemo(
    () => (mainMode ? chipsFor(facts.lastWord, () => search.session().distinctTags()) : []),
    [mainMode, facts.lastWord, search],
  );

  const close = bar.setOpen;
  const actions = useMemo<BarActions>(
    () => ({
      jump(taskId) {
        const index = session().indexOf(taskId);
        if (index >= 0) {
          props.onJump(index);
          bar.flash(taskId);
        }
        close(false);
      },
      switchBucket(bucketId) {
        props.onSwitchBucket(bucketId);
        close(false);
      },
      chooseInvite(invite) {
        close(false);
        // The engine hands back copies; the page's own invite object goes out.
        props.onChooseInvite(props.pending.find((p) => p.id === invite.id) ?? invite);
      },
      enterInbox: () => bar.setInboxMode(true),
      runCommand(id: CommandId) {
        switch (id) {
          case 'next':
            bar.setNextMode(true);
            return;
          case 'inbox':
            bar.setInboxMode(true);
            return;
          case 'open-settings':
            close(false);
            pressOnWindow(',');
            return;
          case 'toggle-theme':
            setTheme(resolvedTheme === 'dark' ? 'light' : 'dark');
            close(false);
            return;
          case 'new-bucket':
            close(false);
            bar.setCreateBucketDialogOpen(true);
            return;
          case 'keyboard-shortcuts':
            close(false);
            pressOnWindow('?');
            return;
          case 'history':
            close(false);
            openHistory();
            return;
          case 'export-bucket':
          case 'import':
            close(false);
            setPortabilityDialog(id === 'import' ? 'import' : 'export');
        }
      },
    }),
    // The callbacks the page hands in are read when an entry runs.
    [session, bar, close, resolvedTheme, setTheme, props],
  );

  const onEscape = (event: globalThis.KeyboardEvent) => {
    // An input method's Escape cancels its composition, not the bar.
    if (event.isComposing) return event.preventDefault();
    if (nextMode) {
      event.preventDefault();
      bar.setNextMode(false);
    } else if (inboxMode) {
      event.preventDefault();
      bar.setInboxMode(false);
      setQuery('');
    }
  };

  const onQueryChange = (text: string) => {
    setQuery(text);
    if (text !== '' && state.inboxMode) bar.setInboxMode(false);
  };

  const onCommandKeyDown = (event: KeyboardEvent) => {
    // Ctrl+K closes the bar (the window's binding) rather than moving the highlight up.
    if (isCommandBarKey(event.nativeEvent)) event.preventDefault();
  };

  // The highlight stays on its entry while it is listed, and otherwise moves to the first entry.
  const [values, setValues] = useState<string[]>([]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- runs after every render on purpose: it reads what cmdk drew; setValues keeps an equal list
  useEffect(() => {
    const found = [...(listRef.current?.querySelectorAll<HTMLElement>('[cmdk-item]') ?? [])].map(
      (item) => item.dataset.value ?? '',
    );
    setValues((old) => (old.join('\n') === found.join('\n') ? old : found));
  });
  const highlighted = values.includes(selected) ? selected : (values[0] ?? '');

  return (
    <Dialog.Content
      className="command-bar"
      onEscapeKeyDown={onEscape}
      onOpenAutoFocus={(event) => {
        event.preventDefault();
        inputRef.current?.focus();
      }}
      onCloseAutoFocus={(event) => {
        event.preventDefault();
        refocusRowSoon();
      }}
    >
      <Dialog.Title className="sr-only">Command Bar</Dialog.Title>
      <Dialog.Description className="sr-only">
        Search tasks, run commands, or filter with #tag !priority /date
      </Dialog.Description>
      <Command
        shouldFilter={false}
        value={highlighted}
        onValueChange={setSelected}
        onKeyDown={onCommandKeyDown}
        className="command-root"
      >
        <div className="command-query">
          <Search size={16} className="command-icon" />
          <Command.Input
            ref={inputRef}
            value={query}
            onValueChange={onQueryChange}
            placeholder={searchOnly ? 'Search tasks…' : 'Search tasks, type > for commands…'}
            className="command-input"
          />
          {!searchOnly && <kbd className="command-esc">ESC</kbd>}
        </div>
        {chips.length > 0 && (
          <div className="command-chips">
            {chips.map((chip) => (
              <button
                key={chip}
                type="button"
                className="command-chip"
                onClick={() => {
                  setQuery(replaceLastWord(query, chip));
                  inputRef.current?.focus();
                }}
              >
                {chip}
              </button>
            ))}
            <span className="command-chip-hint">Tab to complete</span>
          </div>
        )}
        <Command.List ref={listRef} className="command-list">
          {nextMode ? (
            <NextList
              items={state.nextItems}
              loading={state.nextLoading}
              onBack={() => bar.setNextMode(false)}
              onJump={actions.jump}
            />
          ) : inboxMode ? (
            <InboxList
              search={search}
              pending={props.pending}
              expanded={state.expandedInboxGroups}
              onBack={() => bar.setInboxMode(false)}
              onToggleGroup={bar.toggleInboxGroup}
              actions={actions}
            />
          ) : (
            <MainList
              facts={facts}
              search={search}
              buckets={props.buckets}
              activeBucketId={props.activeBucketId}
              pending={props.pending}
              searchOnly={searchOnly}
              darkTheme={resolvedTheme === 'dark'}
              actions={actions}
            />
          )}
        </Command.List>
      </Command>
    </Dialog.Content>
  );
}
