// Short messages to the user about something that did not happen as it looked: an edit that was too
// long, a change the room refused. They are shown on the page, never only written to the console. Any
// part of the interface may show one; the page draws them in one place.

export interface Notice {
  readonly id: number;
  readonly text: string;
}

/** How long a notice stays unless dismissed. */
export const NOTICE_MS = 8000;

type Listener = () => void;

let notices: readonly Notice[] = [];
let lastId = 0;
const listeners = new Set<Listener>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function publish(next: readonly Notice[]) {
  notices = next;
  for (const listener of listeners) listener();
}

/** Shows `text`; the same text already showing is shown once, for the full time again. */
export function showNotice(text: string): void {
  const same = notices.find((notice) => notice.text === text);
  if (same) dismissNotice(same.id);
  const id = ++lastId;
  publish([...notices, { id, text }]);
  timers.set(
    id,
    setTimeout(() => dismissNotice(id), NOTICE_MS),
  );
}

export function dismissNotice(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  if (notices.some((notice) => notice.id === id)) publish(notices.filter((notice) => notice.id !== id));
}

export const subscribeNotices = (listener: Listener) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};

export const getNotices = () => notices;
