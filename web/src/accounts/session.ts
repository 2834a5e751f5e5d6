// The sign-in layer's session: the signed-in user and their tokens, kept across reloads in local
// storage (the way hosted sign-in clients keep theirs). ID tokens are renewed shortly before they
// expire; concurrent callers share one renewal.
import { SERVER_BASE } from '../config';
import type { TokenSupply } from '../sync/authedFetch';

export interface User {
  uid: string;
  email: string | null;
  displayName: string | null;
  login: string | null;
}

interface Tokens {
  idToken: string;
  refreshToken: string;
  uid: string;
  expiresIn: number;
}

interface StoredSession {
  uid: string;
  idToken: string;
  refreshToken: string;
  expiresAt: number;
  user: User;
}

const SESSION_KEY = 'nubo:session';
/** Renew this long before expiry so a token never expires in flight. */
const RENEW_MARGIN_MS = 60_000;

type Listener = (user: User | null) => void;

export class Session implements TokenSupply {
  private stored: StoredSession | null;
  private renewal: Promise<string> | null = null;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly base = SERVER_BASE,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
    private readonly storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> = localStorage,
  ) {
    this.stored = this.load();
  }

  get currentUser(): User | null {
    return this.stored?.user ?? null;
  }

  currentUid(): string | null {
    return this.stored?.uid ?? null;
  }

  /** Reports the current user at once, then every change. */
  onChange(listener: Listener): () => void {
    this.listeners.add(listener);
    queueMicrotask(() => this.listeners.has(listener) && listener(this.currentUser));
    return () => this.listeners.delete(listener);
  }

  async getIdToken(): Promise<string> {
    const stored = this.stored;
    if (!stored) throw new Error('Not authenticated');
    if (Date.now() < stored.expiresAt - RENEW_MARGIN_MS) return stored.idToken;
    this.renewal ??= this.renew(stored.refreshToken).finally(() => (this.renewal = null));
    return this.renewal;
  }

  /** Finishes a browser sign-in with the one-time code the server put in the URL fragment. */
  async exchangeCode(code: string): Promise<User> {
    return this.signInWith('/auth/exchange', { code });
  }

  /** Signs the desktop app in with a hand-off token. */
  async signInWithDesktopToken(token: string): Promise<User> {
    return this.signInWith('/auth/desktop', { token });
  }

  /** Signs in by name on a server of this machine that offers local sign-in. */
  async signInLocally(username: string): Promise<User> {
    return this.signInWith('/auth/local', { username });
  }

  async signOut(): Promise<void> {
    const stored = this.stored;
    this.replace(null);
    if (stored) {
      // Revoking is a courtesy to the server; the local session is gone either way.
      await this.post('/auth/signout', { refreshToken: stored.refreshToken }).catch(() => undefined);
    }
  }

  private async signInWith(path: string, body: object): Promise<User> {
    const tokens = (await (await this.post(path, body)).json()) as Tokens;
    const user = await this.fetchUser(tokens);
    this.replace(this.toStored(tokens, user));
    return user;
  }

  private async renew(refreshToken: string): Promise<string> {
    // Offline, the request fails and the session stays: callers fail this once and try again later.
    const tokens = (await (await this.post('/auth/refresh', { refreshToken })).json()) as Tokens;
    const user = this.stored?.user ?? (await this.fetchUser(tokens));
    this.replace(this.toStored(tokens, user), false);
    return tokens.idToken;
  }

  private async post(path: string, body: object): Promise<Response> {
    const response = await this.fetchImpl(this.base + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (response.status === 401 && path === '/auth/refresh') {
      // The server no longer knows this session (revoked or reused): sign out for good.
      this.replace(null);
    }
    if (!response.ok) throw new Error(`${path} failed: ${response.status}`);
    return response;
  }

  private async fetchUser(tokens: Tokens): Promise<User> {
    const response = await this.fetchImpl(`${this.base}/auth/me`, {
      headers: { Authorization: `Bearer ${tokens.idToken}` },
    });
    const me = response.ok ? ((await response.json()) as Record<string, unknown>) : {};
    const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
    return { uid: tokens.uid, email: text(me.email), displayName: text(me.name), login: text(me.login) };
  }

  private toStored(tokens: Tokens, user: User): StoredSession {
    return {
      uid: tokens.uid,
      idToken: tokens.idToken,
      refreshToken: tokens.refreshToken,
      expiresAt: Date.now() + tokens.expiresIn * 1000,
      user,
    };
  }

  private replace(next: StoredSession | null, notify = true): void {
    const userChanged = this.stored?.uid !== next?.uid;
    this.stored = next;
    try {
      if (next) this.storage.setItem(SESSION_KEY, JSON.stringify(next));
      else this.storage.removeItem(SESSION_KEY);
    } catch {
      // Without storage the session lasts as long as the page.
    }
    if (notify || userChanged) for (const listener of this.listeners) listener(this.currentUser);
  }

  private load(): StoredSession | null {
    try {
      const raw = this.storage.getItem(SESSION_KEY);
      if (!raw) return null;
      const value = JSON.parse(raw) as StoredSession;
      return typeof value.uid === 'string' && typeof value.refreshToken === 'string' ? value : null;
    } catch {
      return null;
    }
  }
}
