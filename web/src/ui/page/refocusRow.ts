/** Gives the keyboard back to the outliner's focused row once a panel or dialog over it has gone. */
export function refocusRow(): void {
  requestAnimationFrame(() => {
    if (document.querySelector('[role=dialog]')) return;
    const body = document.querySelector<HTMLElement>('[role=tree] .task-row-body.focused');
    const target = body?.querySelector<HTMLInputElement>('input.task-title-input') ?? body;
    target?.focus({ preventScroll: true });
  });
}
