// Every HTTP request to the collaboration server goes through here, carrying the signed-in user's
// ID token. Statuses are the caller's business: nothing is retried, read or timed out here.

export interface TokenSupply {
  /** The signed-in user's id, or null when nobody is signed in. */
  currentUid(): string | null;
  /** A valid ID token, renewed first when the cached one has expired. */
  getIdToken(): Promise<string>;
}

export interface AuthedFetchOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

export type AuthedFetch = (path: string, options?: AuthedFetchOptions) => Promise<Response>;

export function makeAuthedFetch(
  base: string,
  tokens: TokenSupply,
  fetchImpl: typeof fetch = fetch,
): AuthedFetch {
  return async (path, options = {}) => {
    if (tokens.currentUid() === null) throw new Error('Not authenticated');
    const token = await tokens.getIdToken();
    return fetchImpl(base + path, {
      method: options.method ?? 'GET',
      body: options.body,
      headers: {
        'Content-Type': 'application/json',
        Authorization: `Bearer ${token}`,
        ...options.headers,
      },
    });
  };
}
