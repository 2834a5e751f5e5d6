// How the desktop app signs in: by name, inside its window, when its server is on this machine and signs
// people in locally; otherwise through the browser hand-off page.

/** The browser could not be opened: the user opens `address` by hand. */
export class BrowserUnavailableError extends Error {
  constructor(
    readonly address: string,
    cause: unknown,
  ) {
    super(`the browser could not be opened: ${String(cause)}`);
  }
}

export interface DesktopSignInDeps {
  /** The login the shell offers for local sign-in; absent when the server is elsewhere. */
  localLogin: string | undefined;
  signInLocally(login: string): Promise<unknown>;
  openExternal(url: string): Promise<void>;
  /** The hand-off page's address. */
  handOffAddress: string;
}

export async function desktopSignIn(deps: DesktopSignInDeps): Promise<void> {
  if (deps.localLogin) {
    try {
      await deps.signInLocally(deps.localLogin);
      return;
    } catch (error) {
      // A server that signs in with GitHub has no local sign-in: the browser hand-off it is.
      if (!(error instanceof Error && error.message.endsWith(' 404'))) throw error;
    }
  }
  try {
    await deps.openExternal(deps.handOffAddress);
  } catch (error) {
    throw new BrowserUnavailableError(deps.handOffAddress, error);
  }
}
