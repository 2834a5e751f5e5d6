import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { isDesktop, LOCAL_LOGIN, WEB_ORIGIN } from '../config';
import { onDeepLink, openExternal, showAndFocusWindow } from '../shell/bridge';
import { completeBrowserSignIn, session, signInWithGitHub, signOut } from './auth';
import { AuthContext, type AccountContext } from './AuthContext';
import { desktopSignIn } from './desktopSignIn';
import { receiveDeepLink } from './handoffReceiver';
import type { User } from './session';

export function AuthProvider({ children }: { children: ReactNode }) {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let live = true;
    // A sign-in that just came back is finished before the first report, so the page goes straight
    // from loading to signed in instead of flashing the sign-in view.
    void completeBrowserSignIn().then(() => {
      if (!live) return;
      unsubscribe = session.onChange((next) => {
        setUser(next);
        setLoading(false);
      });
    });
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, []);

  useEffect(() => {
    if (!isDesktop) return;
    let stop: (() => void) | null = null;
    let live = true;
    const receiver = {
      signInWithDesktopToken: (token: string) => session.signInWithDesktopToken(token),
      showAndFocusWindow,
    };
    void onDeepLink((url) => void receiveDeepLink(url, receiver))
      .then((end) => {
        // Unmounted before the subscription existed: end it as soon as it does.
        if (live) stop = end;
        else end();
      })
      .catch((error: unknown) => console.error('Desktop sign-in failed:', error));
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const value = useMemo<AccountContext>(
    () => ({
      user,
      loading,
      signIn: async () => {
        if (isDesktop) {
          await desktopSignIn({
            localLogin: LOCAL_LOGIN,
            signInLocally: (login) => session.signInLocally(login),
            openExternal,
            handOffAddress: `${WEB_ORIGIN}/desktop-auth`,
          });
        } else signInWithGitHub(window.location.pathname);
      },
      signOut,
    }),
    [user, loading],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
