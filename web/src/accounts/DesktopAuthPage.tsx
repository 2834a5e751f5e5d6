import { useMemo, useState } from 'react';
import { authedFetch } from './auth';
import { useAuth } from './AuthContext';
import { CornerBrackets } from './CornerBrackets';
import { DesktopHandoff, type HandoffState } from './desktopHandoff';
import { GitHubIcon } from './GitHubIcon';
import './signin.css';

/** "/desktop-auth": signs the user in in the browser and hands the session to the desktop app. */
export function DesktopAuthPage() {
  const { user, loading, signIn } = useAuth();
  const [state, setState] = useState<HandoffState>('signin');
  const handoff = useMemo(
    () =>
      new DesktopHandoff({
        authedFetch,
        navigate: (url) => window.location.assign(url),
        setState,
      }),
    [],
  );

  const tryAgain = () => {
    if (user) void handoff.run();
    else setState('signin');
  };

  let body;
  if (loading || state === 'minting') {
    body = <p className="handoff-connecting">connecting…</p>;
  } else if (user && state === 'signin') {
    body = (
      <>
        <p className="signin-text">
          Signed in as{' '}
          <strong className="handoff-name">{user.displayName ?? user.email ?? 'your account'}</strong>.
        </p>
        <CornerBrackets>
          <button type="button" className="signin-button" onClick={() => void handoff.run()}>
            Continue to the app
          </button>
        </CornerBrackets>
      </>
    );
  } else if (state === 'done') {
    body = <p className="signin-text">You're signed in. Return to the nubo app — this tab can be closed.</p>;
  } else if (state === 'error') {
    body = (
      <>
        <p className="signin-text">Something went wrong handing the session to the app.</p>
        <button type="button" className="handoff-retry" onClick={tryAgain}>
          Try again
        </button>
      </>
    );
  } else {
    body = (
      <CornerBrackets>
        <button type="button" className="signin-button" onClick={() => void signIn()}>
          <GitHubIcon />
          Sign in with GitHub
        </button>
      </CornerBrackets>
    );
  }

  return (
    <div className="signin">
      <div className="signin-brand">nubo</div>
      <main className="signin-column">
        <h1 className="signin-heading">
          sign in
          <br />
          <span className="signin-dim">to the desktop app</span>
        </h1>
        {body}
      </main>
    </div>
  );
}
