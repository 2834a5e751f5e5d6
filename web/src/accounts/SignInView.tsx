import { useState, type CSSProperties } from 'react';
import { isDesktop, LOCAL_LOGIN, WEB_DOMAIN } from '../config';
import { useAuth } from './AuthContext';
import { CornerBrackets } from './CornerBrackets';
import { BrowserUnavailableError } from './desktopSignIn';
import { GitHubIcon } from './GitHubIcon';
import { openSupport } from '../ui/page/pageEvents';
import './signin.css';

/** The signed-out page. Its items rise into place one after another. */
export function SignInView() {
  const { signIn } = useAuth();
  const [waitingForBrowser, setWaitingForBrowser] = useState(false);
  const [openByHand, setOpenByHand] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  // On a server of this machine the app signs in by name, inside its window.
  const signsInLocally = isDesktop && LOCAL_LOGIN !== undefined;

  const onSignIn = async () => {
    try {
      await signIn();
    } catch (error) {
      console.error('Sign-in failed:', error);
      if (error instanceof BrowserUnavailableError) setOpenByHand(error.address);
      return;
    }
    if (isDesktop && !signsInLocally) setWaitingForBrowser(true);
  };

  const copyAddress = async (address: string) => {
    try {
      await navigator.clipboard.writeText(address);
      setCopied(true);
    } catch (error) {
      console.error('Copy failed:', error);
    }
  };

  // Each item's place in the entrance sequence sets its delay (70 ms apart).
  const step = (n: number) => ({ '--enter-index': n }) as CSSProperties;

  return (
    <div className="signin">
      <div className="signin-noise" aria-hidden="true" />
      <div className="signin-glow" aria-hidden="true" />
      <div className="signin-brand signin-enter" style={step(0)}>
        nubo
      </div>
      <main className="signin-column">
        <h1 className="signin-heading signin-enter" style={step(1)}>
          sign in
          <br />
          <span className="signin-dim">to continue</span>
        </h1>
        <p className="signin-text signin-enter" style={step(2)}>
          A keyboard-first task outliner.
          <br />
          Sign in with GitHub to get started.
        </p>
        <div className="signin-enter" style={step(3)}>
          <CornerBrackets>
            <button type="button" className="signin-button" autoFocus onClick={() => void onSignIn()}>
              {signsInLocally ? (
                `Sign in as ${LOCAL_LOGIN}`
              ) : (
                <>
                  <GitHubIcon />
                  Sign in with GitHub
                </>
              )}
            </button>
          </CornerBrackets>
          {openByHand !== null && (
            <p className="signin-hint signin-enter-now" role="alert">
              Your browser could not be opened. Open this address in it to sign in:
              <br />
              <code className="signin-address">{openByHand}</code>{' '}
              <button type="button" className="signin-copy" onClick={() => void copyAddress(openByHand)}>
                {copied ? 'Copied' : 'Copy'}
              </button>
            </p>
          )}
          {waitingForBrowser && (
            <p className="signin-hint signin-enter-now">
              finish signing in from your browser —
              <br />
              you'll be brought back here automatically.
            </p>
          )}
        </div>
        {!isDesktop && (
          <a className="signin-back signin-enter" style={step(4)} href="/">
            ← back to {WEB_DOMAIN}
          </a>
        )}
        <button
          type="button"
          className="signin-support signin-enter"
          style={step(5)}
          onClick={() => openSupport()}
        >
          Contact support
        </button>
      </main>
    </div>
  );
}
