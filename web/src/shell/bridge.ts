// The page's way into the desktop shell. The shell injects `window.__NUBO__` before any page script
// runs; in a browser it is absent and every operation fails with a clear error.

interface ShellEvent {
  event: string;
  payload: unknown;
}

interface ShellObject {
  isDesktop: boolean;
  deepLinkEvent: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: ShellEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __NUBO__?: ShellObject;
  }
}

function shell(): ShellObject {
  const object = typeof window === 'undefined' ? undefined : window.__NUBO__;
  if (!object) throw new Error('not running in the desktop shell');
  return object;
}

/** Opens `url` with the system's default handler (the browser for http and https). */
export async function openExternal(url: string): Promise<void> {
  await shell().invoke('opener.open_url', { url });
}

/** Un-minimises, shows and focuses the page's window, stopping at the first failing step. */
export async function showAndFocusWindow(): Promise<void> {
  const bridge = shell();
  await bridge.invoke('window.unminimize');
  await bridge.invoke('window.show');
  await bridge.invoke('window.set_focus');
}

function deliver(links: unknown, handler: (url: URL) => void): void {
  if (!Array.isArray(links)) return;
  for (const text of links) {
    try {
      handler(new URL(String(text)));
    } catch {
      // An address that does not parse, or a handler that throws at once, is skipped silently.
    }
  }
}

/**
 * Calls `handler` for the deep links that opened the app most recently, then for every later one.
 * Resolves to the function that stops later deliveries.
 */
export async function onDeepLink(handler: (url: URL) => void): Promise<() => void> {
  const bridge = shell();
  deliver(await bridge.invoke('deep_link.get_current'), handler);
  return bridge.listen(bridge.deepLinkEvent, (event) => deliver(event.payload, handler));
}

/** The system-wide shortcut that shows and hides the window, as the shell holds it. */
export interface GlobalShortcutState {
  /** In the shell's notation, e.g. "CmdOrCtrl+Shift+K". */
  accelerator: string;
  /** False when the shortcut could not be registered (another program holds it); `problem` says why. */
  active: boolean;
  problem: string;
}

function shortcutState(value: unknown): GlobalShortcutState {
  const state = (value ?? {}) as Partial<GlobalShortcutState>;
  return {
    accelerator: String(state.accelerator ?? ''),
    active: state.active === true,
    problem: String(state.problem ?? ''),
  };
}

export async function getGlobalShortcut(): Promise<GlobalShortcutState> {
  return shortcutState(await shell().invoke('shortcut.get'));
}

/**
 * Makes `accelerator` the global shortcut. Rejects with the shell's reason when it cannot be used
 * (not allowed, or taken by another program); the shortcut before it then stays in effect.
 */
export async function setGlobalShortcut(accelerator: string): Promise<GlobalShortcutState> {
  return shortcutState(await shell().invoke('shortcut.set', { accelerator }));
}

/** Whether the desktop app starts when the user logs in. */
export async function getStartAtLogin(): Promise<boolean> {
  return (await shell().invoke('autostart.get')) === true;
}

/** Switches starting at login; resolves to the state the shell ends up in. */
export async function setStartAtLogin(enabled: boolean): Promise<boolean> {
  return (await shell().invoke('autostart.set', { enabled })) === true;
}
