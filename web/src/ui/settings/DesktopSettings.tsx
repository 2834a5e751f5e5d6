/**
 * Settings that exist only in the desktop app (starting at login, the global shortcut). The panel
 * draws this under Appearance in the desktop build only; each setting is one row of
 * `<div className="settings-row">` with its label and control.
 */
export function DesktopSettings() {
  return null;
}
