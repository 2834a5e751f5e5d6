import { describe, expect, it } from 'vitest';
import { makeAfterPaint } from './afterPaint';

/** A page whose frames, timers, visibility and leaving the test drives by hand. */
function fakePage() {
  const frames: (() => void)[] = [];
  const timers: { callback: () => void; delayMs: number }[] = [];
  const page = {
    hidden: false,
    left: () => {},
    back: () => {},
    hide: () => {},
    frame() {
      for (const callback of frames.splice(0)) callback();
    },
    runTimers(maxDelayMs: number) {
      const due = timers.filter((timer) => timer.delayMs <= maxDelayMs);
      timers.splice(0, timers.length, ...timers.filter((timer) => timer.delayMs > maxDelayMs));
      for (const timer of due) timer.callback();
    },
  };
  const afterPaint = makeAfterPaint({
    requestFrame: (callback) => frames.push(callback),
    setTimer: (callback, delayMs) => timers.push({ callback, delayMs }),
    isHidden: () => page.hidden,
    onLeave(left, back) {
      page.left = left;
      page.back = back;
    },
    onHidden(hidden) {
      page.hide = hidden;
    },
  });
  return { page, afterPaint };
}

describe('afterPaint', () => {
  it('runs the work after the next frame, in the order it came', () => {
    const { page, afterPaint } = fakePage();
    const ran: string[] = [];
    afterPaint(() => ran.push('send'));
    afterPaint(() => ran.push('keep'));
    page.runTimers(0); // nothing before the frame
    expect(ran).toEqual([]);
    page.frame();
    expect(ran).toEqual([]); // the frame is not painted yet inside its own callbacks
    page.runTimers(0);
    expect(ran).toEqual(['send', 'keep']);
    page.runTimers(100);
    expect(ran).toEqual(['send', 'keep']); // the fallback finds nothing left to run
  });

  it('still runs when no frame comes', () => {
    const { page, afterPaint } = fakePage();
    const ran: string[] = [];
    afterPaint(() => ran.push('keep'));
    page.runTimers(100);
    expect(ran).toEqual(['keep']);
  });

  it('runs at once, after what waits, on a page being left or hidden', () => {
    const { page, afterPaint } = fakePage();
    const ran: string[] = [];
    afterPaint(() => ran.push('paste'));
    page.left();
    expect(ran).toEqual(['paste']);
    afterPaint(() => ran.push('copy on the way out'));
    expect(ran).toEqual(['paste', 'copy on the way out']);

    page.back();
    afterPaint(() => ran.push('after coming back'));
    expect(ran).toHaveLength(2);
    page.hidden = true;
    page.hide();
    expect(ran.at(-1)).toBe('after coming back');
    afterPaint(() => ran.push('while hidden'));
    expect(ran.at(-1)).toBe('while hidden');
  });
});
