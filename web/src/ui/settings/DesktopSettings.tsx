import { useEffect, useState, type KeyboardEvent } from 'react';
import {
  getGlobalShortcut,
  getStartAtLogin,
  setGlobalShortcut,
  setStartAtLogin,
  type GlobalShortcutState,
} from '../../shell/bridge';
import { shortcutFromKeys, shortcutLabel } from './shortcutKeys';

/** What the panel says about a shortcut the shell holds but could not register at start. */
function inactiveNotice(state: GlobalShortcutState): string | null {
  return state.active ? null : `${shortcutLabel(state.accelerator)} is not active: ${state.problem}`;
}

/**
 * Settings that exist only in the desktop app (starting at login, the global shortcut). The panel
 * draws this under Appearance in the desktop build only; each setting is one row of
 * `<div className="settings-row">` with its label and control.
 */
export function DesktopSettings() {
  const [startAtLogin, setStartAtLoginShown] = useState<boolean | null>(null);
  const [shortcut, setShortcut] = useState<GlobalShortcutState | null>(null);
  const [recording, setRecording] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getStartAtLogin()
      .then((on) => live && setStartAtLoginShown(on))
      .catch((error: unknown) => console.error('Reading start at login failed:', error));
    getGlobalShortcut()
      .then((state) => {
        if (!live) return;
        setShortcut(state);
        setNotice(inactiveNotice(state));
      })
      .catch((error: unknown) => console.error('Reading the global shortcut failed:', error));
    return () => {
      live = false;
    };
  }, []);

  const switchStartAtLogin = async () => {
    if (startAtLogin === null) return;
    try {
      setStartAtLoginShown(await setStartAtLogin(!startAtLogin));
      setNotice(null);
    } catch (error) {
      console.error('Changing start at login failed:', error);
      setNotice(`Start at login could not be changed: ${(error as Error).message}`);
    }
  };

  const recordShortcut = async (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'Escape' || event.key === 'Tab') {
      setRecording(false);
      return;
    }
    event.preventDefault();
    const keys = shortcutFromKeys(event);
    if (keys.kind === 'waiting') return;
    setRecording(false);
    if (keys.kind === 'unsupported') {
      setNotice('Use a letter, a digit or a function key, with Ctrl, Alt or Super.');
      return;
    }
    try {
      const state = await setGlobalShortcut(keys.accelerator);
      setShortcut(state);
      setNotice(inactiveNotice(state));
    } catch (error) {
      // The shortcut before stays in effect; the shell says why the new one cannot be used.
      console.error('Changing the global shortcut failed:', error);
      setNotice(`Cannot use ${shortcutLabel(keys.accelerator)}: ${(error as Error).message}`);
    }
  };

  return (
    <>
      <div className="settings-row">
        <span>Start at login</span>
        <button
          type="button"
          role="switch"
          aria-checked={startAtLogin === true}
          aria-label="Start at login"
          className="settings-switch"
          disabled={startAtLogin === null}
          onClick={() => void switchStartAtLogin()}
        >
          <span className="settings-switch-thumb" />
        </button>
      </div>
      <div className="settings-row">
        <span>Global shortcut</span>
        <button
          type="button"
          aria-label="Global shortcut"
          className="settings-segment"
          aria-pressed={recording}
          disabled={shortcut === null}
          onClick={() => setRecording(true)}
          onBlur={() => setRecording(false)}
          onKeyDown={recording ? (event) => void recordShortcut(event) : undefined}
        >
          {recording ? 'press keys…' : shortcutLabel(shortcut?.accelerator ?? '')}
        </button>
      </div>
      {notice !== null && (
        <p className="settings-error" role="alert">
          {notice}
        </p>
      )}
    </>
  );
}
