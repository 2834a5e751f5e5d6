import * as Dialog from '@radix-ui/react-dialog';
import { Folder, Loader2 } from 'lucide-react';
import { useState } from 'react';
import type { Invite } from '../../sync/invitesApi';
import { ageText } from '../age';
import { usageEvents } from '../root/usage';
import './sharing.css';

export interface InviteCardProps {
  invite: Invite;
  onAccept(invite: Invite): Promise<void>;
  onDecline(invite: Invite): Promise<void>;
  onClose(): void;
}

/** One invite, to accept or decline. */
export default function InviteCard({ invite, onAccept, onDecline, onClose }: InviteCardProps) {
  const [answering, setAnswering] = useState<'accept' | 'decline' | null>(null);

  const answer = async (choice: 'accept' | 'decline') => {
    if (answering) return;
    setAnswering(choice);
    if (choice === 'accept') await onAccept(invite);
    else await onDecline(invite);
    void usageEvents.track(choice === 'accept' ? 'invite_accepted' : 'invite_declined');
    onClose();
  };

  const busy = answering !== null;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content small-dialog invite-card"
          onKeyDown={(e) => e.stopPropagation()}
        >
          <Folder size={20} className="invite-icon" aria-hidden="true" />
          <Dialog.Title className="dialog-title">bucket invite</Dialog.Title>
          <Dialog.Description className="dialog-description">
            you've been invited to collaborate
          </Dialog.Description>
          <div className="invite-box">
            <div className="invite-bucket">{invite.bucketName}</div>
            <div className="invite-from">
              from @{invite.fromUsername} · {ageText(invite.createdAt, Date.now())}
            </div>
          </div>
          <div className="invite-buttons">
            <button
              type="button"
              className="button button-outline"
              disabled={busy}
              onClick={() => void answer('decline')}
            >
              {answering === 'decline' ? (
                <>
                  <Loader2 size={14} className="spinner" /> declining...
                </>
              ) : (
                'decline'
              )}
            </button>
            <span className="invite-spacer" />
            <button type="button" className="button button-outline" disabled={busy} onClick={onClose}>
              close
            </button>
            <button type="button" className="button" disabled={busy} onClick={() => void answer('accept')}>
              {answering === 'accept' ? (
                <>
                  <Loader2 size={14} className="spinner" /> accepting...
                </>
              ) : (
                'accept'
              )}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
