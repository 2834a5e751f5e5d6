// The signed-in user's profile entry on the server: the onboarding mark, the GitHub login and the time zone.
import type { AuthedFetch } from './authedFetch';
import type { Profile } from './BucketStore';

interface ProfileEntry {
  onboarded?: unknown;
  githubUsername?: unknown;
  timeZone?: unknown;
}

async function readProfile(authedFetch: AuthedFetch): Promise<ProfileEntry> {
  const response = await authedFetch('/users/me/profile');
  if (!response.ok) throw new Error(`readProfile failed: ${response.status}`);
  return (await response.json()) as ProfileEntry;
}

export function makeProfile(authedFetch: AuthedFetch): Profile {
  return {
    async checkOnboarded() {
      try {
        return (await readProfile(authedFetch)).onboarded === true;
      } catch {
        return false;
      }
    },
    async setOnboarded() {
      try {
        await authedFetch('/users/me/profile', {
          method: 'PATCH',
          body: JSON.stringify({ onboarded: true }),
        });
      } catch {
        // The device's own marker still keeps a second seeding away on this device.
      }
    },
  };
}

/**
 * Tells the server the zone this device keeps time in, when it has heard another, so that "/tomorrow"
 * written by the user's AI assistant means the user's tomorrow. Offline or refused, the server keeps the
 * zone it last heard.
 */
async function reportTimeZone(authedFetch: AuthedFetch, known: unknown): Promise<void> {
  const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  if (!timeZone || timeZone === known) return;
  try {
    await authedFetch('/users/me/profile', { method: 'PATCH', body: JSON.stringify({ timeZone }) });
  } catch {
    // Reported again on the next page load.
  }
}

/**
 * The GitHub login stored in the user's profile, or null when there is none; the same read brings the
 * server up to date with this device's time zone. Failures are raised.
 */
export async function fetchGithubUsername(authedFetch: AuthedFetch): Promise<string | null> {
  const { githubUsername, timeZone } = await readProfile(authedFetch);
  void reportTimeZone(authedFetch, timeZone);
  return typeof githubUsername === 'string' && githubUsername !== '' ? githubUsername : null;
}
