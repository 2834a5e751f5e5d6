import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { Ellipsis } from 'lucide-react';
import { TITLE_MAX_BYTES, utf8Length } from '../../core/limits';
import { isDone, type Task } from '../../engine/types';
import { sameBranches } from '../page/activeBranches';
import {
  editingBinding,
  isComposing,
  navigationBinding,
  type RowAction,
  type RowBinding,
} from '../keys/bindings';
import { INDENT_PX } from '../layout';
import { showNotice } from '../notices/notices';
import { TokenMenu } from '../tokenMenu/TokenMenu';
import {
  CLOSED_MENU,
  accept as acceptToken,
  dismiss as dismissMenu,
  getSelectedValue,
  onInputChange as menuOnInput,
  onKeyDown as menuOnKey,
  openSubmenu as openMenuSubmenu,
  type TokenMenu as TokenMenuValue,
  type TokenMenuState,
  type TokenSources,
} from '../tokenMenu/tokenMenuModel';
import { clipboardOutline } from './outlinePaste';
import { keyboardIsAdrift } from './rowFocus';
import { Connectors } from './Connectors';
import { FormattedTitle } from './FormattedTitle';
import { StatusIcon } from './StatusIcon';
import './rows.css';

export interface TaskRowProps {
  task: Task;
  index: number;
  isFocused: boolean;
  /**
   * Whether a focused empty row may open for editing by itself. False while the focus came to it by
   * other members' doing (their change removed the task that had it): only the user's own actions open
   * a row for typing, so their next key is not taken as a title.
   */
  autoEdit: boolean;
  activeBranches: readonly boolean[];
  narrow: boolean;
  /** What the title input's token menu offers; one value shared by every row. */
  tokenSources: TokenSources;
  /** Edits name the task, not the row: the row's index can move under a key press. */
  onChangeTitle(taskId: string, text: string): void;
  onCommitTitle(taskId: string, text: string): void;
  onAction(action: RowAction, index: number): void;
  onFocus(index: number): void;
  /**
   * Pastes text of several lines below the task as an outline. True when it took the paste (inserted
   * or refused it); false for a single line, which the title input pastes as usual.
   */
  onPasteOutline?: (taskId: string, text: string) => boolean;
  /** Narrow screens only: opens the touch action bar for this row. */
  onOpenActions?: (index: number, anchor: DOMRect) => void;
  /** Non-zero while the row flashes after a jump; a new value restarts the flash. */
  highlightToken?: number;
}

const PLACEHOLDER = 'Type a task…';

function TaskRowView(props: TaskRowProps) {
  const { task, index, isFocused, autoEdit, activeBranches, narrow, tokenSources } = props;
  const { onChangeTitle, onCommitTitle, onAction, onFocus, onOpenActions, onPasteOutline } = props;
  const { highlightToken = 0 } = props;
  const rowRef = useRef<HTMLDivElement>(null);
  const empty = task.title === '';
  const done = isDone(task.status);
  // An empty focused row is being typed into; a row that loses the focus stops editing without a
  // commit (what was typed is already the title). Both follow in the same render as the change that
  // calls for them, so no key can arrive in between and find the row in the wrong mode. Whether an
  // empty row may open by itself is read as it stands at that change, not later: the user's next
  // action must not open it.
  const [editing, setEditing] = useState(() => isFocused && empty && autoEdit);
  const [seen, setSeen] = useState({ isFocused, empty });
  if (seen.isFocused !== isFocused || seen.empty !== empty) {
    setSeen({ isFocused, empty });
    if (!isFocused) setEditing(false);
    else if (empty && autoEdit) setEditing(true);
  }
  const bodyRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  // The keyboard follows the focused row at once, in the same frame: keys typed right after Enter land
  // in the new row's input, never on the page. It is taken when the row or its mode changes, and taken
  // back whenever it has drifted to nowhere or to another row (a row moved in the list loses it), but
  // never from a dialog, the command bar or the notes that hold it.
  const shown = useRef({ isFocused: false, editing });
  useLayoutEffect(() => {
    const changed = shown.current.isFocused !== isFocused || shown.current.editing !== editing;
    shown.current = { isFocused, editing };
    if (!isFocused) return;
    const target = editing ? inputRef.current : bodyRef.current;
    if (!target || document.activeElement === target) return;
    if (changed || keyboardIsAdrift(target)) target.focus({ preventScroll: true });
  });

  // The token menu's value lives in a ref so every key reads the latest one; its open state is drawn.
  const menuRef = useRef<TokenMenuValue>(CLOSED_MENU);
  const [menuState, setMenuState] = useState<TokenMenuState | null>(null);
  const setMenu = useCallback((menu: TokenMenuValue) => {
    menuRef.current = menu;
    setMenuState(menu.state);
  }, []);
  // Each editing session starts with a closed menu that knows the title's length, so a first Backspace
  // into an existing token counts as a deletion and does not open it.
  const titleRef = useRef(task.title);
  titleRef.current = task.title;
  useLayoutEffect(() => {
    setMenu({ state: null, lastLength: titleRef.current.length });
  }, [editing, setMenu]);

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
        // Leaving the input hands the keyboard to the body (the effect above) while this row is still
        // the focused one; otherwise the row that is focused now takes it.
        onCommitTitle(task.id, text);
        setEditing(false);
        return;
      case 'action':
        if (binding.commitFirst) onCommitTitle(task.id, text);
        onAction(binding.action, index);
    }
  };

  const onBodyKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Until the newly focused row takes the keyboard focus, keys still land here; they must not act
    // on a row that is no longer the focused one.
    if (editing || !isFocused || event.target !== event.currentTarget || isComposing(event)) return;
    const binding = navigationBinding(event, empty);
    if (binding) run(binding, event, task.title);
  };

  const onInputKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Keys that confirm or steer an input method's composition are the input method's.
    if (isComposing(event)) return;
    // An open token menu gets the key first; a key it consumes goes no further.
    if (menuRef.current.state !== null) {
      const { menu, result } = menuOnKey(menuRef.current, event.key);
      if (result !== null) {
        event.preventDefault();
        event.stopPropagation();
        if (result === 'accept') acceptSuggestion(getSelectedValue(menu));
        else setMenu(menu);
        return;
      }
    }
    const text = event.currentTarget.value;
    const binding = editingBinding(event, text === '');
    if (binding) run(binding, event, text);
  };

  // A title the room would refuse is not taken: the input keeps the title it had, and the user sees
  // why. Shortening an overlong title (one that came from elsewhere) is always taken.
  const titleRefused = (text: string) => {
    const bytes = utf8Length(text);
    if (bytes <= TITLE_MAX_BYTES || bytes < utf8Length(task.title)) return false;
    showNotice(
      `A title can be at most ${TITLE_MAX_BYTES.toLocaleString('en-US')} bytes; ` +
        `this one would be ${bytes.toLocaleString('en-US')}. It was left as it was.`,
    );
    return true;
  };

  const onInputChange = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    if (titleRefused(text)) return;
    onChangeTitle(task.id, text);
    setMenu(menuOnInput(menuRef.current, text, event.target.selectionStart ?? text.length, tokenSources));
  };

  // Puts the chosen token in place of the partial one before the caret; the edit is not committed.
  const acceptSuggestion = (value: string | null) => {
    const input = inputRef.current;
    if (value === null || input === null) return;
    const text = input.value;
    const done = acceptToken(menuRef.current, text, input.selectionStart ?? text.length, value);
    if (titleRefused(done.text)) {
      setMenu(dismissMenu(menuRef.current));
      return;
    }
    onChangeTitle(task.id, done.text);
    setMenu(menuOnInput(done.menu, done.text, done.caret, tokenSources));
    requestAnimationFrame(() => {
      const field = inputRef.current;
      if (field === null) return;
      field.focus({ preventScroll: true });
      field.setSelectionRange(done.caret, done.caret);
    });
  };
  const onMenuDismiss = useCallback(() => setMenu(dismissMenu(menuRef.current)), [setMenu]);
  const onMenuSubmenu = (label: string) => setMenu(openMenuSubmenu(menuRef.current, label));

  // Reaches the body from its title input too, so a paste works in both modes.
  const onPaste = (event: ClipboardEvent<HTMLDivElement>) => {
    if (!isFocused || !onPasteOutline) return;
    if (onPasteOutline(task.id, clipboardOutline(event.clipboardData))) event.preventDefault();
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
        onPaste={onPaste}
        data-status={task.status}
      >
        <button
          type="button"
          className="task-status"
          tabIndex={-1}
          aria-label={`Status: ${task.status}`}
          // A press would move the keyboard to the button, where no row key works; it stays put.
          onMouseDown={(event) => event.preventDefault()}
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
            onChange={onInputChange}
            onKeyDown={onInputKeyDown}
            onClick={(event) => event.stopPropagation()}
            aria-autocomplete="list"
            aria-expanded={menuState !== null}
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
      {editing && menuState !== null && (
        <TokenMenu
          state={menuState}
          anchor={inputRef}
          onAccept={acceptSuggestion}
          onOpenSubmenu={onMenuSubmenu}
          onDismiss={onMenuDismiss}
        />
      )}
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
