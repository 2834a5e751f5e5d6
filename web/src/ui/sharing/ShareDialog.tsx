import * as Dialog from '@radix-ui/react-dialog';
import { Loader2, User, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { session } from '../../accounts/auth';
import { inviteReasonText, SEND_FAILED_TEXT, type BucketMember } from '../../sync/invitesApi';
import { bucketStore, invitesApi, memberNames } from '../root/services';
import { usageEvents } from '../root/usage';
import './sharing.css';

const SENT_SHOWN_MS = 2000;
const ERROR_SHOWN_MS = 3000;

type SendState = { kind: 'idle' } | { kind: 'sending' } | { kind: 'sent' } | { kind: 'error'; text: string };

export interface ShareDialogProps {
  bucketId: string;
  bucketName: string;
  isOwner: boolean;
  onClose(): void;
}

/** A member's login when known, else the first part of the uid. */
async function withProfile(member: BucketMember): Promise<BucketMember> {
  try {
    const login =
      member.username || (await memberNames.resolveUidToUsername(member.uid)) || member.uid.slice(0, 8);
    const profile = await memberNames.resolveProfile(login);
    return {
      ...member,
      username: profile.githubUsername,
      displayName: profile.displayName,
      avatarUrl: profile.avatarUrl,
    };
  } catch {
    return { ...member, username: member.username || member.uid.slice(0, 8) };
  }
}

/** The bucket's members; its owner also invites here by GitHub login. */
export default function ShareDialog({ bucketId, bucketName, isOwner, onClose }: ShareDialogProps) {
  const [login, setLogin] = useState('');
  const [send, setSend] = useState<SendState>({ kind: 'idle' });
  const [members, setMembers] = useState<BucketMember[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const myUid = session.currentUid();

  useEffect(() => {
    let live = true;
    setLoading(true);
    invitesApi
      .fetchBucketMembers(bucketId)
      .then((found) => Promise.all(found.map(withProfile)))
      .then(
        (found) => live && setMembers(found),
        (error: unknown) => console.error('Failed to load members:', error),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, [bucketId]);

  const settle = (next: SendState, ms: number) => {
    setSend(next);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSend({ kind: 'idle' }), ms);
  };

  const sendInvite = async () => {
    if (send.kind === 'sending' || login.trim() === '') return;
    setSend({ kind: 'sending' });
    try {
      const result = await invitesApi.sendInvite(bucketId, bucketName, login);
      if (result.ok) {
        void usageEvents.track('bucket_shared');
        setLogin('');
        settle({ kind: 'sent' }, SENT_SHOWN_MS);
      } else {
        settle({ kind: 'error', text: inviteReasonText(result.reason) }, ERROR_SHOWN_MS);
      }
    } catch (error) {
      console.error('Failed to send invite:', error);
      settle({ kind: 'error', text: SEND_FAILED_TEXT }, ERROR_SHOWN_MS);
    }
  };

  const remove = async (uid: string) => {
    try {
      await invitesApi.removeMember(bucketId, uid);
      setMembers((list) => list.filter((m) => m.uid !== uid));
    } catch (error) {
      console.error('Failed to remove member:', error);
    }
  };

  const leave = async () => {
    setBusy(true);
    // Through the registry, so the bucket leaves the list (and the page) at once.
    try {
      await bucketStore.leaveBucketOrThrow(bucketId);
      onClose();
    } catch (error) {
      console.error('Failed to leave bucket:', error);
    } finally {
      setBusy(false);
    }
  };

  const sending = send.kind === 'sending';
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content small-dialog share-dialog"
          onKeyDown={(e) => e.stopPropagation()}
        >
          <Dialog.Title className="dialog-title">{isOwner ? 'Share Bucket' : 'Bucket Members'}</Dialog.Title>
          <Dialog.Description className="dialog-description">
            {isOwner
              ? `Invite collaborators to "${bucketName}" by their GitHub username.`
              : `Collaborators who have access to "${bucketName}".`}
          </Dialog.Description>
          {isOwner && (
            <div className="share-invite">
              <label className="field-label" htmlFor="share-username-input">
                Invite Collaborator
              </label>
              <div className="share-invite-row">
                <div className="share-input">
                  <span aria-hidden="true">@</span>
                  <input
                    id="share-username-input"
                    className="text-field"
                    placeholder="github-username"
                    autoComplete="off"
                    spellCheck={false}
                    autoFocus
                    disabled={sending}
                    value={login}
                    onChange={(event) => {
                      setLogin(event.target.value);
                      if (send.kind === 'error') setSend({ kind: 'idle' });
                    }}
                    onKeyDown={(event) => {
                      if (event.key === 'Enter') {
                        event.preventDefault();
                        void sendInvite();
                      }
                    }}
                  />
                </div>
                <button
                  type="button"
                  className="button"
                  disabled={sending || login.trim() === ''}
                  onClick={() => void sendInvite()}
                >
                  {sending && <Loader2 size={14} className="spinner" />}
                  Invite
                </button>
              </div>
              <p className="share-status" role="status" data-kind={send.kind}>
                {send.kind === 'sending' && 'sending invite...'}
                {send.kind === 'sent' && 'invite sent'}
                {send.kind === 'error' && send.text}
              </p>
            </div>
          )}
          <h3 className="share-members-label">Members{loading ? '' : ` (${members.length})`}</h3>
          {loading ? (
            <p className="share-loading">
              <Loader2 size={14} className="spinner" /> Loading members...
            </p>
          ) : (
            <ul className="share-members">
              {members.map((member) => {
                const name = member.displayName || member.username;
                const me = member.uid === myUid;
                return (
                  <li key={member.uid} className="share-member">
                    {member.avatarUrl ? (
                      <img className="share-avatar" src={member.avatarUrl} alt="" width={28} height={28} />
                    ) : (
                      <span className="share-avatar share-avatar-empty" aria-hidden="true">
                        <User size={14} />
                      </span>
                    )}
                    <span className="share-member-names">
                      <span className="share-member-name">
                        {name}
                        {me && <span className="share-you">You</span>}
                      </span>
                      {name !== member.username && <span className="share-login">@{member.username}</span>}
                    </span>
                    {member.role === 'owner' ? (
                      <span className="share-badge">Owner</span>
                    ) : me && !isOwner ? (
                      <>
                        <span className="share-badge">Member</span>
                        <button
                          type="button"
                          className="button button-outline button-small share-hover"
                          disabled={busy}
                          onClick={() => void leave()}
                        >
                          Leave
                        </button>
                      </>
                    ) : isOwner ? (
                      <>
                        <span className="share-badge">Member</span>
                        <button
                          type="button"
                          className="share-remove share-hover"
                          aria-label={`Remove ${member.username}`}
                          onClick={() => void remove(member.uid)}
                        >
                          <X size={14} />
                        </button>
                      </>
                    ) : (
                      <span className="share-badge">Member</span>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
