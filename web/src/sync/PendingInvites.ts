// The signed-in user's pending invites. Fetched at start, on every return to the page (at most once
// per REFRESH_INTERVAL_MS), and when forced; accepting and declining update the list at once and put
// the invite back if the server refuses.
import type { Invite, InvitesApi } from './invitesApi';

export const INVITES_REFRESH_INTERVAL_MS = 30_000;

export interface PendingInvitesDeps {
  api: Pick<InvitesApi, 'fetchInvites' | 'acceptInvite' | 'declineInvite'>;
  refreshBuckets(): Promise<void>;
  now?: () => number;
}

const newestFirst = (list: Invite[]) => [...list].sort((a, b) => b.createdAt - a.createdAt);

export class PendingInvites {
  private pending: readonly Invite[] = [];
  private lastFetch = 0;
  private live = true;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: PendingInvitesDeps) {}

  getPending = (): readonly Invite[] => this.pending;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Stops publishing: answers that arrive later are dropped. */
  stop(): void {
    this.live = false;
  }

  async refresh(force = false): Promise<void> {
    if (!this.live) return;
    const now = (this.deps.now ?? Date.now)();
    if (!force && this.lastFetch !== 0 && now - this.lastFetch < INVITES_REFRESH_INTERVAL_MS) return;
    this.lastFetch = now;
    try {
      const invites = await this.deps.api.fetchInvites();
      if (this.live) this.publish(invites);
    } catch (error) {
      console.error('Failed to fetch invites:', error);
    }
  }

  async acceptInvite(invite: Invite): Promise<void> {
    this.publish(this.pending.filter((i) => i.id !== invite.id));
    try {
      await this.deps.api.acceptInvite(invite.id);
      await this.deps.refreshBuckets();
    } catch (error) {
      console.error('Failed to accept invite:', error);
      this.restore(invite);
    }
  }

  async declineInvite(invite: Invite): Promise<void> {
    this.publish(this.pending.filter((i) => i.id !== invite.id));
    try {
      await this.deps.api.declineInvite(invite.id);
    } catch (error) {
      console.error('Failed to decline invite:', error);
      this.restore(invite);
    }
  }

  private restore(invite: Invite): void {
    if (!this.live) return;
    this.publish(newestFirst([...this.pending.filter((i) => i.id !== invite.id), invite]));
  }

  private publish(next: readonly Invite[]): void {
    this.pending = next;
    for (const listener of this.listeners) listener();
  }
}
