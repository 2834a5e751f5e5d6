// How long ago something happened, in the page's short words.

const MINUTE_MS = 60_000;
const HOUR_MINUTES = 60;
const DAY_MINUTES = 24 * HOUR_MINUTES;
const WEEK_MINUTES = 7 * DAY_MINUTES;

/** "just now", "5m ago", "3h ago" or "2d ago", from whole minutes elapsed. */
export function ageText(then: number, now: number): string {
  const minutes = Math.floor((now - then) / MINUTE_MS);
  if (minutes < 1) return 'just now';
  if (minutes < HOUR_MINUTES) return `${minutes}m ago`;
  if (minutes < DAY_MINUTES) return `${Math.floor(minutes / HOUR_MINUTES)}h ago`;
  return `${Math.floor(minutes / DAY_MINUTES)}d ago`;
}

/** Like `ageText`, but "never" for no time and the date ("Mar 5") from a week on. */
export function tokenAgeText(then: number | null | undefined, now: number): string {
  if (then === null || then === undefined) return 'never';
  if (Math.floor((now - then) / MINUTE_MS) < WEEK_MINUTES) return ageText(then, now);
  return new Date(then).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}
