// Which of the export and import dialogs is open. The command bar opens them; the page draws them. Kept
// apart from the bar's own state, since the dialogs outlive the bar that opened them.
import { useSyncExternalStore } from 'react';

export type PortabilityDialog = 'export' | 'import' | null;

let open: PortabilityDialog = null;
const listeners = new Set<() => void>();

export function setPortabilityDialog(next: PortabilityDialog): void {
  if (next === open) return;
  open = next;
  for (const listener of listeners) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};

export function usePortabilityDialog(): PortabilityDialog {
  return useSyncExternalStore(subscribe, () => open);
}
