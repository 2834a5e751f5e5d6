import * as Dialog from '@radix-ui/react-dialog';
import { CircleAlert, CircleCheck, Loader2 } from 'lucide-react';
import { useState } from 'react';
import { session } from '../../accounts/auth';
import { sendSupportRequest, type SupportType } from '../../sync/supportApi';
import { canSubmitSupport, SUPPORT_TYPES } from './supportTypes';
import './support.css';
import { DialogButtons } from '../dialogs/DialogButtons';

export interface SupportDialogProps {
  initialType: SupportType;
  onClose(): void;
}

type View = { kind: 'form' } | { kind: 'sending' } | { kind: 'sent'; ticket: string } | { kind: 'error' };

/** The request form; the server keeps the request and hands out the ticket shown. */
export default function SupportDialog({ initialType, onClose }: SupportDialogProps) {
  const user = session.currentUser;
  const [type, setType] = useState<SupportType>(initialType);
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [message, setMessage] = useState('');
  const [view, setView] = useState<View>({ kind: 'form' });
  const chosen = SUPPORT_TYPES.find((t) => t.value === type) ?? SUPPORT_TYPES[0]!;
  const signedIn = user !== null;
  const replyTo = signedIn ? user.email : email.trim();
  const sending = view.kind === 'sending';
  const ready = canSubmitSupport({ signedIn, name, email, message }) && !sending;

  const submit = async () => {
    if (!canSubmitSupport({ signedIn, name, email, message }) || sending) return;
    setView({ kind: 'sending' });
    try {
      const idToken = signedIn ? await session.getIdToken().catch(() => null) : null;
      const ticket = await sendSupportRequest(
        { type, message: message.trim(), email: replyTo || null, name: signedIn ? undefined : name.trim() },
        idToken,
      );
      setView({ kind: 'sent', ticket });
    } catch (error) {
      console.error('Failed to send support request:', error);
      setView({ kind: 'error' });
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content small-dialog support-dialog"
          onKeyDown={(e) => e.stopPropagation()}
        >
          {view.kind === 'sent' ? (
            <div className="support-result">
              <span className="support-check" aria-hidden="true">
                <CircleCheck size={22} />
              </span>
              <Dialog.Title className="dialog-title">Thank you!</Dialog.Title>
              <Dialog.Description className="dialog-description">
                We've received your request.
              </Dialog.Description>
              <p>
                Ticket: <strong className="support-ticket">{view.ticket}</strong>
              </p>
              {replyTo && (
                <p className="support-muted">We will reply to your email at {replyTo} within 7 days.</p>
              )}
              <div className="dialog-buttons">
                <button type="button" className="button" onClick={onClose}>
                  Done
                </button>
              </div>
            </div>
          ) : view.kind === 'error' ? (
            <div className="support-result">
              <span className="support-alert" aria-hidden="true">
                <CircleAlert size={22} />
              </span>
              <Dialog.Title className="dialog-title">Something went wrong</Dialog.Title>
              <Dialog.Description className="dialog-description">
                We couldn't send your request. Please try again.
              </Dialog.Description>
              <div className="dialog-buttons">
                <button type="button" className="button" onClick={() => void submit()}>
                  Try again
                </button>
              </div>
            </div>
          ) : (
            <form
              onSubmit={(event) => {
                event.preventDefault();
                void submit();
              }}
            >
              <Dialog.Title className="dialog-title">Help us improve</Dialog.Title>
              <Dialog.Description className="dialog-description">
                Send us your thoughts, report a bug, or ask a question.
              </Dialog.Description>
              <label className="field-label" htmlFor="support-type">
                Feedback Type
              </label>
              <select
                id="support-type"
                className="text-field"
                value={type}
                onChange={(event) => setType(event.target.value as SupportType)}
              >
                {SUPPORT_TYPES.map((t) => (
                  <option key={t.value} value={t.value}>
                    {t.label} — {t.description}
                  </option>
                ))}
              </select>
              {!signedIn && (
                <div className="support-guest">
                  <div>
                    <label className="field-label" htmlFor="guest-name">
                      Name
                    </label>
                    <input
                      id="guest-name"
                      className="text-field"
                      required
                      placeholder="Your name"
                      value={name}
                      onChange={(event) => setName(event.target.value)}
                    />
                  </div>
                  <div>
                    <label className="field-label" htmlFor="guest-email">
                      Email
                    </label>
                    <input
                      id="guest-email"
                      type="email"
                      className="text-field"
                      required
                      placeholder="Your email"
                      value={email}
                      onChange={(event) => setEmail(event.target.value)}
                    />
                  </div>
                </div>
              )}
              <label className="field-label" htmlFor="support-message">
                Message
              </label>
              <textarea
                id="support-message"
                className="text-field"
                rows={4}
                required
                placeholder={chosen.placeholder}
                value={message}
                onChange={(event) => setMessage(event.target.value)}
              />
              <DialogButtons onCancel={onClose}>
                <button type="submit" className="button" disabled={!ready}>
                  {sending ? (
                    <>
                      <Loader2 size={14} className="spinner" /> Sending…
                    </>
                  ) : (
                    'Submit'
                  )}
                </button>
              </DialogButtons>
            </form>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
