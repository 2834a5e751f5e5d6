import { ChevronRight } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { isDesktop } from '../../config';
import { Drawer } from 'vaul';
import { useAuth } from '../../accounts/AuthContext';
import { setSoundPreference } from '../../core/sound/sounds';
import { PREF_GITHUB_USERNAME, soundsEnabled, type Theme } from '../../storage/preferences';
import { openSupport } from '../page/pageEvents';
import { useTheme } from '../theme/ThemeContext';
import { DesktopSettings } from './DesktopSettings';
import { initialsOf } from './initials';
import { DeletedBucketsSection } from '../history/DeletedBucketsSection';
import { McpAccessSection } from './McpAccessSection';
import './settings.css';

export const VERSION_TEXT = 'nubo v0.1';
const THEMES: Theme[] = ['light', 'dark', 'system'];

export interface SettingsPanelProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  narrow: boolean;
  /** Tears the stores down and signs out; raises when the sign-out failed (the stores are back). */
  onSignOut(): Promise<void>;
  /** Set when the last sign-out failed, so the panel says so. */
  signOutFailed: boolean;
}

function cachedLogin(): string | null {
  try {
    return localStorage.getItem(PREF_GITHUB_USERNAME);
  } catch {
    return null;
  }
}

function Section({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-label={label}>
      <h3 className="settings-label">{label}</h3>
      {children}
    </section>
  );
}

/** The side panel from the left edge: account, agent access, appearance, support, about, sign-out. */
export default function SettingsPanel(props: SettingsPanelProps) {
  const { open, onOpenChange, narrow } = props;
  return (
    <Drawer.Root open={open} onOpenChange={onOpenChange} direction="left">
      <Drawer.Portal>
        <Drawer.Overlay className="settings-overlay" />
        <Drawer.Content className="settings-panel" onKeyDown={(event) => event.stopPropagation()}>
          <header className="settings-header">
            <Drawer.Title className="settings-title">Settings</Drawer.Title>
            <kbd className="settings-esc">esc</kbd>
            <Drawer.Description className="sr-only">App settings and account</Drawer.Description>
          </header>
          {/* Mounted only while open: the agent token in its memory goes when the panel closes. */}
          {open && <SettingsBody {...props} narrow={narrow} />}
        </Drawer.Content>
      </Drawer.Portal>
    </Drawer.Root>
  );
}

function SettingsBody({ onOpenChange, narrow, onSignOut, signOutFailed }: SettingsPanelProps) {
  const { user } = useAuth();
  const { theme, setTheme } = useTheme();
  const [sounds, setSounds] = useState(soundsEnabled);
  const [signingOut, setSigningOut] = useState(false);
  const [failed, setFailed] = useState(signOutFailed);
  const login = cachedLogin() ?? user?.login ?? null;
  const email = user?.email ?? null;

  const switchSounds = () => {
    const next = !sounds;
    setSounds(next);
    setSoundPreference(next);
  };

  const signOut = async () => {
    if (signingOut) return;
    setSigningOut(true);
    setFailed(false);
    try {
      await onSignOut();
      onOpenChange(false);
    } catch {
      setFailed(true);
    } finally {
      setSigningOut(false);
    }
  };

  return (
    <>
      <div className="settings-body">
        <Section label="Account">
          <div className="settings-account">
            <span className="settings-avatar" aria-hidden="true">
              {initialsOf(login, email)}
            </span>
            <span className="settings-account-names">
              {login && <span className="settings-ellipsis">{login}</span>}
              {email && <span className="settings-ellipsis settings-muted">{email}</span>}
            </span>
          </div>
        </Section>
        <Section label="MCP Access">
          <McpAccessSection />
        </Section>
        <Section label="Deleted buckets">
          <DeletedBucketsSection />
        </Section>
        <Section label="Appearance">
          <div className="settings-row">
            <span>Theme</span>
            <div role="radiogroup" aria-label="Theme" className="settings-segments">
              {THEMES.map((choice) => (
                <button
                  key={choice}
                  type="button"
                  role="radio"
                  aria-checked={theme === choice}
                  className="settings-segment"
                  onClick={() => setTheme(choice)}
                >
                  {choice}
                </button>
              ))}
            </div>
          </div>
          <div className="settings-row">
            <span>Sounds</span>
            <button
              type="button"
              role="switch"
              aria-checked={sounds}
              aria-label="Sounds"
              className="settings-switch"
              onClick={switchSounds}
            >
              <span className="settings-switch-thumb" />
            </button>
          </div>
          {isDesktop && <DesktopSettings />}
        </Section>
        {narrow && (
          <Section label="Support">
            <button
              type="button"
              className="settings-row settings-link"
              onClick={() => {
                onOpenChange(false);
                openSupport();
              }}
            >
              <span>Contact support</span>
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          </Section>
        )}
        <Section label="About">
          <p className="settings-about">Keyboard-first task management.</p>
          <p className="settings-about settings-muted">
            Built for developers who think in trees and live in terminals.
          </p>
        </Section>
      </div>
      <footer className="settings-footer">
        <button
          type="button"
          className="settings-signout"
          disabled={signingOut}
          onClick={() => void signOut()}
        >
          Sign out
        </button>
        <span className="settings-muted">{VERSION_TEXT}</span>
      </footer>
      {failed && (
        <p className="settings-error settings-signout-error" role="alert">
          Sign out failed — you are still signed in. Try again.
        </p>
      )}
    </>
  );
}
