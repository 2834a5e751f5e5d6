import type { SupportType } from '../../sync/supportApi';

export const SUPPORT_TYPES: {
  value: SupportType;
  label: string;
  description: string;
  placeholder: string;
}[] = [
  {
    value: 'feedback',
    label: 'Suggestion / Feedback',
    description: 'Share your ideas, suggestions, or thoughts',
    placeholder: 'Share your ideas, suggestions, or thoughts...',
  },
  {
    value: 'bug',
    label: 'Bug Report',
    description: 'Report something that is broken or incorrect',
    placeholder: 'What happened, and how can we reproduce it?',
  },
  {
    value: 'question',
    label: 'Question',
    description: 'Ask a general question about nubo',
    placeholder: 'What is your question?',
  },
];

/** A message is needed; a guest also gives a name and an e-mail with "@" and ".". */
export function canSubmitSupport(form: {
  signedIn: boolean;
  name: string;
  email: string;
  message: string;
}): boolean {
  if (form.message.trim() === '') return false;
  if (form.signedIn) return true;
  return form.name.trim() !== '' && form.email.includes('@') && form.email.includes('.');
}
