// Invites and bucket membership on the collaboration server. Errors are worded as the operation and the
// HTTP status; `sendInvite` answers refusals as values because the share dialog shows them.
import type { AuthedFetch } from './authedFetch';
import type { MemberNames } from './memberNames';

const DIRECTORY = '/parties/user-directory/global';
const bucketPath = (bucketId: string) => `/parties/bucket-party/${encodeURIComponent(bucketId)}`;

export interface Invite {
  id: string;
  bucketId?: string;
  bucketName: string;
  fromUsername: string;
  createdAt: number;
}

export interface BucketMember {
  uid: string;
  role: string;
  joinedAt: number;
  username: string;
  displayName?: string | null;
  avatarUrl?: string | null;
}

export type InviteResult = { ok: true } | { ok: false; reason: string };

const REASON_TEXTS: Record<string, string> = {
  not_found: 'user not found — they need to sign up first',
  already_member: 'already a member',
  self_invite: 'you cannot invite yourself',
  already_invited: 'invite already pending for this user',
  rate_limited: 'too many invites — try again in a few minutes',
};

export const SEND_FAILED_TEXT = 'failed to send invite';

export function inviteReasonText(reason: string): string {
  return Object.hasOwn(REASON_TEXTS, reason) ? REASON_TEXTS[reason]! : 'unknown error';
}

/**
 * The login as the user meant it: the field already shows an "@", so one typed in front of the login
 * is taken as part of that mark rather than of the name.
 */
export function normaliseLogin(typed: string): string {
  return typed.trim().replace(/^@+/, '').trim();
}

function asInvite(value: unknown): Invite | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string') return null;
  return {
    id: v.id,
    bucketId: typeof v.bucketId === 'string' ? v.bucketId : undefined,
    bucketName: typeof v.bucketName === 'string' ? v.bucketName : '',
    fromUsername: typeof v.fromUsername === 'string' ? v.fromUsername : '',
    createdAt: typeof v.createdAt === 'number' ? v.createdAt : 0,
  };
}

export function makeInvitesApi(authedFetch: AuthedFetch, names: MemberNames, myUid: () => string | null) {
  const post = (body: object) => authedFetch(DIRECTORY, { method: 'POST', body: JSON.stringify(body) });

  return {
    async sendInvite(bucketId: string, bucketName: string, typedLogin: string): Promise<InviteResult> {
      const login = normaliseLogin(typedLogin);
      const entry = login === '' ? null : await names.resolveGithubUsername(login);
      if (entry === null) return { ok: false, reason: 'not_found' };
      const uid = myUid();
      const fromUsername = (uid && (await names.resolveUidToUsername(uid))) || 'unknown';
      const response = await post({
        action: 'send-invite',
        targetUid: entry.uid,
        targetUsername: entry.username,
        bucketId,
        bucketName,
        fromUsername,
      });
      const reply = (await response.json()) as { ok?: unknown; reason?: unknown };
      if (reply.ok === true) return { ok: true };
      return { ok: false, reason: typeof reply.reason === 'string' ? reply.reason : 'not_found' };
    },

    async fetchInvites(): Promise<Invite[]> {
      const response = await authedFetch(`${DIRECTORY}?invites`);
      if (!response.ok) return [];
      const body = (await response.json()) as { invites?: unknown };
      if (!Array.isArray(body.invites)) return [];
      return body.invites.map(asInvite).filter((invite): invite is Invite => invite !== null);
    },

    async acceptInvite(inviteId: string): Promise<void> {
      const response = await post({ action: 'accept-invite', inviteId });
      if (!response.ok) throw new Error(`Failed to accept invite: ${response.status}`);
    },

    async declineInvite(inviteId: string): Promise<void> {
      const response = await post({ action: 'decline-invite', inviteId });
      if (!response.ok) throw new Error(`Failed to decline invite: ${response.status}`);
    },

    async fetchBucketMembers(bucketId: string): Promise<BucketMember[]> {
      const response = await authedFetch(`${bucketPath(bucketId)}/members`);
      if (!response.ok) return [];
      const body = (await response.json()) as { members?: unknown };
      if (!Array.isArray(body.members)) return [];
      return body.members.flatMap((value: unknown) => {
        if (typeof value !== 'object' || value === null) return [];
        const m = value as Record<string, unknown>;
        if (typeof m.uid !== 'string') return [];
        return [
          {
            uid: m.uid,
            role: typeof m.role === 'string' ? m.role : 'member',
            joinedAt: typeof m.joined_at === 'number' ? m.joined_at : 0,
            username: typeof m.username === 'string' ? m.username : '',
          },
        ];
      });
    },

    async removeMember(bucketId: string, uid: string): Promise<void> {
      const response = await authedFetch(`${bucketPath(bucketId)}/members/${encodeURIComponent(uid)}`, {
        method: 'DELETE',
      });
      if (!response.ok) throw new Error(`removeMember failed: ${response.status}`);
    },
  };
}

export type InvitesApi = ReturnType<typeof makeInvitesApi>;
