// The page's one sign-in session and the helpers every other module reaches it through.
import { SERVER_BASE } from '../config';
import { makeAuthedFetch } from '../sync/authedFetch';
import { Session, type User } from './session';

export type { User };

export const session = new Session();

/** Every request to the collaboration server goes through this. */
export const authedFetch = makeAuthedFetch(SERVER_BASE, session);

/** The signed-in user's id. */
export function getUid(): string {
  const uid = session.currentUid();
  if (uid === null) throw new Error('Not authenticated');
  return uid;
}

export function signOut(): Promise<void> {
  return session.signOut();
}

/** The fragment the server's sign-in appends to the return address. */
export const SIGNIN_FRAGMENT = '#nubo-signin=';

/**
 * Starts the browser sign-in: the server signs the user in (GitHub, or its local page) and sends the
 * browser back to `returnPath` with a one-time code in the fragment.
 */
export function signInWithGitHub(returnPath: string): void {
  window.location.assign(`${SERVER_BASE}/auth/signin?return=${encodeURIComponent(returnPath)}`);
}

/** The one-time code of a sign-in that just came back, or null. */
export function signInCodeFrom(hash: string): string | null {
  if (!hash.startsWith(SIGNIN_FRAGMENT)) return null;
  const code = decodeURIComponent(hash.slice(SIGNIN_FRAGMENT.length));
  return code === '' ? null : code;
}

/**
 * Finishes a sign-in that came back in this page's address. The code leaves the address and the
 * history at once, before it is spent, so neither a reload nor the back button can replay it. Runs once
 * per page.
 */
export function completeBrowserSignIn(): Promise<void> {
  completing ??= exchangeFromAddress();
  return completing;
}

let completing: Promise<void> | null = null;

async function exchangeFromAddress(): Promise<void> {
  const code = signInCodeFrom(window.location.hash);
  if (code === null) return;
  window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
  try {
    await session.exchangeCode(code);
  } catch (error) {
    console.error('Sign-in failed:', error);
  }
}
