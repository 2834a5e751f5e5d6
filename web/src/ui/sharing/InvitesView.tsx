import * as Dialog from '@radix-ui/react-dialog';
import type { Invite } from '../../sync/invitesApi';
import { ageText } from '../age';
import './sharing.css';

export interface InvitesViewProps {
  pending: readonly Invite[];
  onChoose(invite: Invite): void;
  onClose(): void;
}

/** The pending invites as a list; choosing one opens its card. */
export default function InvitesView({ pending, onChoose, onClose }: InvitesViewProps) {
  const now = Date.now();
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog-content small-dialog" onKeyDown={(e) => e.stopPropagation()}>
          <Dialog.Title className="dialog-title">Invites</Dialog.Title>
          <Dialog.Description className="dialog-description">
            Buckets other people have shared with you.
          </Dialog.Description>
          {pending.length === 0 ? (
            <p className="share-loading">Nothing here — you're all caught up</p>
          ) : (
            <ul className="invites-list">
              {pending.map((invite) => (
                <li key={invite.id}>
                  <button type="button" className="invites-item" onClick={() => onChoose(invite)}>
                    <span className="invite-bucket">{invite.bucketName}</span>
                    <span className="invite-from">
                      from @{invite.fromUsername} · {ageText(invite.createdAt, now)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
