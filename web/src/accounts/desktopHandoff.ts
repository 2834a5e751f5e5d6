// The browser half of the desktop sign-in: ask the server for a one-off token for the signed-in user
// and hand it to the desktop app in a deep link.
import type { AuthedFetch } from '../sync/authedFetch';

export type HandoffState = 'signin' | 'minting' | 'done' | 'error';

export interface HandoffDeps {
  authedFetch: AuthedFetch;
  /** Sends this tab to the deep link; the browser passes it to the system. */
  navigate(url: string): void;
  setState(state: HandoffState): void;
}

export function deepLinkFor(token: string): string {
  return `nubo://auth?token=${encodeURIComponent(token)}`;
}

/**
 * Runs handoffs one at a time: a press while one is running, or after one succeeded, does nothing.
 */
export class DesktopHandoff {
  private guard = false;

  constructor(private readonly deps: HandoffDeps) {}

  async run(): Promise<void> {
    if (this.guard) return;
    this.guard = true;
    this.deps.setState('minting');
    try {
      const response = await this.deps.authedFetch('/desktop-token', { method: 'POST' });
      if (!response.ok) throw new Error(`desktop-token ${response.status}`);
      const { token } = (await response.json()) as { token?: unknown };
      if (typeof token !== 'string' || token === '') throw new Error('desktop-token: no token in the reply');
      this.deps.navigate(deepLinkFor(token));
      this.deps.setState('done');
    } catch (error) {
      console.error('Desktop auth handoff failed:', error);
      this.guard = false;
      this.deps.setState('error');
    }
  }
}
