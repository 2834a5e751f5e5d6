// Signing out: the stores close first, so nothing more is sent under the user's name. If the
// sign-out itself fails, the user is still signed in with both stores closed, which would leave a
// dead page; the stores are opened again and the failure is raised for the panel to show.

export interface SignOutSteps {
  report(): void;
  teardownStores(): void;
  signOut(): Promise<void>;
  reopenStores(): void;
}

export async function signOutFlow(steps: SignOutSteps): Promise<void> {
  steps.report();
  steps.teardownStores();
  try {
    await steps.signOut();
  } catch (error) {
    console.error('Sign out failed:', error);
    steps.reopenStores();
    throw error;
  }
}
