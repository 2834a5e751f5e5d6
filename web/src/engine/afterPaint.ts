// Work that may wait until the frame showing a change is painted. A paste of a thousand rows hands the
// host hundreds of kilobytes to send to the room and to keep on the device; done inside the paste, that
// work stands between the key press and the rows on screen, while neither needs to come first. Waiting
// work runs in the order it came, right after the next frame; on a hidden page, or one being left, it
// runs at once, since no frame may come.

/** What the scheduler needs of the page. */
export interface PaintClock {
  requestFrame(callback: () => void): void;
  setTimer(callback: () => void, delayMs: number): void;
  isHidden(): boolean;
  /** Calls `left` when the page is being left (and `back` if it comes back from the cache). */
  onLeave(left: () => void, back: () => void): void;
  onHidden(hidden: () => void): void;
}

export function makeAfterPaint(clock: PaintClock) {
  const waiting: (() => void)[] = [];
  let scheduled = false;
  let leaving = false;

  const flush = () => {
    scheduled = false;
    for (const work of waiting.splice(0)) work();
  };

  clock.onLeave(
    () => {
      leaving = true;
      flush();
    },
    () => {
      leaving = false;
    },
  );
  clock.onHidden(flush);

  /** Runs `work` after the next painted frame, or at once (after what waits) when no frame may come. */
  return function afterPaint(work: () => void): void {
    waiting.push(work);
    if (leaving || clock.isHidden()) {
      flush();
      return;
    }
    if (scheduled) return;
    scheduled = true;
    // A frame's callbacks run before it is painted; a task queued from there runs after. The timer
    // covers a page whose frames stop (a background tab that has not said so yet).
    clock.requestFrame(() => clock.setTimer(() => scheduled && flush(), 0));
    clock.setTimer(() => scheduled && flush(), 100);
  };
}

const pageClock: PaintClock = {
  requestFrame: (callback) => requestAnimationFrame(callback),
  setTimer: (callback, delayMs) => setTimeout(callback, delayMs),
  isHidden: () => document.visibilityState === 'hidden',
  // Registered when this module loads, before the page's own listeners, so the writes those make on
  // the way out run at once.
  onLeave(left, back) {
    window.addEventListener('pagehide', left);
    window.addEventListener('pageshow', back);
  },
  onHidden(hidden) {
    document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && hidden());
  },
};

export const afterPaint =
  typeof window === 'undefined' ? (work: () => void) => work() : makeAfterPaint(pageClock);
