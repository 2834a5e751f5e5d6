import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_MS, dismissNotice, getNotices, showNotice, subscribeNotices } from './notices';

const texts = () => getNotices().map((notice) => notice.text);

describe('notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const notice of getNotices()) dismissNotice(notice.id);
    vi.useRealTimers();
  });

  it('shows each text once, for the full time from its latest showing, until dismissed', () => {
    const listener = vi.fn();
    const stop = subscribeNotices(listener);
    showNotice('too long');
    showNotice('refused');
    vi.advanceTimersByTime(NOTICE_MS - 1000);
    showNotice('too long');
    expect(texts()).toEqual(['refused', 'too long']);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual(['too long']);
    dismissNotice(getNotices()[0]!.id);
    expect(texts()).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(6);
    stop();
  });
});
