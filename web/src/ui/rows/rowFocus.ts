// Where the keyboard is, as the outliner sees it: with the focused row, somewhere harmless, or held by
// another part of the page that must keep it.

const LIST_SELECTOR = '[role=tree]';

/**
 * True when the keyboard focus has drifted from `target`'s row to nowhere (the page itself, after the
 * element that had it left the page) or to another row of the list. Focus held elsewhere, by a dialog,
 * the command bar or the notes, is not adrift.
 */
export function keyboardIsAdrift(target: HTMLElement): boolean {
  const active = document.activeElement;
  if (active === null || active === document.body || active === document.documentElement) return true;
  const list = target.closest(LIST_SELECTOR);
  return list !== null && list.contains(active) && !target.closest('.task-row')?.contains(active);
}

/**
 * Gives the keyboard to the highlighted row: the first element in it that takes keys, its title input
 * while editing, else its body. False when no such row is drawn.
 */
export function focusHighlightedRow(root: ParentNode = document): boolean {
  const body = root.querySelector<HTMLElement>('.task-row-body.focused');
  if (!body) return false;
  const target =
    body.querySelector<HTMLElement>('input.task-title-input') ?? (body.tabIndex === 0 ? body : null);
  if (!target) return false;
  target.focus({ preventScroll: true });
  return true;
}
