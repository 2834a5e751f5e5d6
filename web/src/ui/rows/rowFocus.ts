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

/** Once a dialog has gone, gives the keyboard back to the highlighted row, unless another dialog holds it. */
export function refocusRowSoon() {
  requestAnimationFrame(() => {
    if (document.querySelector('[role=dialog]')) return;
    focusHighlightedRow();
  });
}

const nowhere = (element: Element | null) =>
  element === null || element === document.body || element === document.documentElement;

/**
 * Keys pressed while the keyboard is nowhere go to the highlighted row. A dialog that closes takes the
 * focus out of the page with it, and gives it back only a moment later; a key typed in that moment would
 * otherwise be lost. Answers the function that stops listening.
 */
export function sendStrayKeysToRow(): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!nowhere(document.activeElement) || event.isComposing) return;
    if (document.querySelector('[role=dialog]') || !focusHighlightedRow()) return;
    // The key was aimed at the page before the row took the focus; the row answers it as its own. A
    // character still lands in a title input through the original key's default action.
    event.stopPropagation();
    const copy = new KeyboardEvent('keydown', {
      key: event.key,
      code: event.code,
      location: event.location,
      repeat: event.repeat,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      altKey: event.altKey,
      metaKey: event.metaKey,
      bubbles: true,
      cancelable: true,
    });
    document.activeElement?.dispatchEvent(copy);
    if (copy.defaultPrevented) event.preventDefault();
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
