// The desktop half of the sign-in hand-off: a "nubo://auth?token=…" deep link signs the app in, and
// the window comes back in front of the browser whatever happened.

export interface ReceiverDeps {
  signInWithDesktopToken(token: string): Promise<unknown>;
  showAndFocusWindow(): Promise<void>;
}

export async function receiveDeepLink(url: URL, deps: ReceiverDeps): Promise<void> {
  if (url.host !== 'auth') return;
  const token = url.searchParams.get('token');
  if (!token) return;
  try {
    await deps.signInWithDesktopToken(token);
  } catch (error) {
    console.error('Desktop sign-in failed:', error);
  }
  await deps.showAndFocusWindow().catch(() => undefined);
}
