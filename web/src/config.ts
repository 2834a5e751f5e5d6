// Build-time settings of the interface, with a run-time override the desktop shell injects so one
// build can follow the server the user configured.

interface InjectedConfig {
  server?: string;
  webOrigin?: string;
  /** Set by the desktop shell when its server is on this machine: the name it may sign in with. */
  localLogin?: string;
}

declare global {
  interface Window {
    __NUBO_CONFIG__?: InjectedConfig;
  }
}

const injected: InjectedConfig = (typeof window !== 'undefined' && window.__NUBO_CONFIG__) || {};

/** True in the desktop build, false in the browser build. */
export const isDesktop: boolean = import.meta.env.VITE_NUBO_DESKTOP === '1';

/** The product's public web origin, where the desktop hand-off page is served. */
export const WEB_ORIGIN: string =
  injected.webOrigin || import.meta.env.VITE_DESKTOP_WEB_ORIGIN || 'http://127.0.0.1:8787';

/** The login the desktop app signs in with inside its window, when its server offers that. */
export const LOCAL_LOGIN: string | undefined = injected.localLogin;

/** A base address without a scheme gets "https://" once; a trailing slash is dropped. */
export function normalizeServerBase(value: string): string {
  const withScheme = value.startsWith('http') ? value : `https://${value}`;
  return withScheme.replace(/\/+$/, '');
}

function defaultServer(): string {
  if (injected.server) return injected.server;
  if (import.meta.env.VITE_NUBO_SERVER) return import.meta.env.VITE_NUBO_SERVER;
  // In a browser the server that served the page is the collaboration server.
  if (!isDesktop && typeof window !== 'undefined') return window.location.origin;
  return 'http://127.0.0.1:8787';
}

/** The collaboration server's base address. */
export const SERVER_BASE: string = normalizeServerBase(defaultServer());

/** The product's web domain, named on the sign-in view's link back to the home page. */
export const WEB_DOMAIN: string =
  import.meta.env.VITE_NUBO_WEB_DOMAIN ||
  (typeof window !== 'undefined' && !isDesktop ? window.location.host : new URL(WEB_ORIGIN).host);
