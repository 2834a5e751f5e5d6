// Logins and public profiles of other users. The server keeps the login index and the profiles it
// read from GitHub at each sign-in, so lookups never leave this server. Profiles are cached for the
// life of the page by lower-case login, failures included, so reopening a member list costs nothing.
import type { AuthedFetch } from './authedFetch';

export interface LoginEntry {
  uid: string;
  username: string;
}

export interface GithubProfile {
  githubUsername: string;
  displayName: string;
  avatarUrl: string | null;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function makeMemberNames(authedFetch: AuthedFetch) {
  const profiles = new Map<string, Promise<GithubProfile>>();

  /** The index entry of a login (any capitals), or null; failures are raised. */
  async function resolveGithubUsername(login: string): Promise<LoginEntry | null> {
    const response = await authedFetch(`/github_usernames/${encodeURIComponent(login.toLowerCase())}`);
    if (response.status === 404) return null;
    if (!response.ok) throw new Error(`resolveGithubUsername failed: ${response.status}`);
    const body = (await response.json()) as Record<string, unknown>;
    const uid = text(body.uid);
    return uid === null ? null : { uid, username: text(body.username) ?? login };
  }

  /** The login of a user id, or null when there is none or anything fails. */
  async function resolveUidToUsername(uid: string): Promise<string | null> {
    try {
      const response = await authedFetch(`/users/${encodeURIComponent(uid)}/login`);
      if (!response.ok) return null;
      return text(((await response.json()) as Record<string, unknown>).username);
    } catch {
      return null;
    }
  }

  /** A user's public profile by login, or null; never raises. */
  async function fetchPublicProfile(
    login: string,
  ): Promise<{ login: string; name: string | null; avatarUrl: string | null } | null> {
    try {
      const entry = await resolveGithubUsername(login);
      if (entry === null) return null;
      const response = await authedFetch(`/users/${encodeURIComponent(entry.uid)}/public`);
      if (!response.ok) return null;
      const body = (await response.json()) as Record<string, unknown>;
      return {
        login: text(body.login) ?? entry.username,
        name: text(body.name),
        avatarUrl: text(body.avatarUrl),
      };
    } catch {
      return null;
    }
  }

  /** A profile from the cache, else looked up once; an unknown login gives itself and no avatar. */
  function resolveProfile(login: string): Promise<GithubProfile> {
    const key = login.toLowerCase();
    let found = profiles.get(key);
    if (found === undefined) {
      found = fetchPublicProfile(login).then((profile) =>
        profile === null
          ? { githubUsername: login, displayName: login, avatarUrl: null }
          : {
              githubUsername: profile.login,
              displayName: profile.name ?? profile.login,
              avatarUrl: profile.avatarUrl,
            },
      );
      profiles.set(key, found);
    }
    return found;
  }

  return { resolveGithubUsername, resolveUidToUsername, resolveProfile };
}

export type MemberNames = ReturnType<typeof makeMemberNames>;
