import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { isDesktop, WEB_ORIGIN } from '../config';
import { openExternal } from '../shell/bridge';
import { completeBrowserSignIn, session, signInWithGitHub, signOut } from './auth';
import { AuthContext, type AccountContext } from './AuthContext';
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

  const value = useMemo<AccountContext>(
    () => ({
      user,
      loading,
      signIn: async () => {
        if (isDesktop) await openExternal(`${WEB_ORIGIN}/desktop-auth`);
        else signInWithGitHub(window.location.pathname);
      },
      signOut,
    }),
    [user, loading],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
