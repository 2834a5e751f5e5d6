// Usage events: sent to the server only when it says it keeps them (the "usageEvents" entry of its
// flags); otherwise nothing leaves the page. Only the event name and its yes/no and number properties
// are sent: names, e-mails and free text stay on the device.
import { fetchRemoteFlags } from '../accounts/remoteFlags';
import type { AuthedFetch } from './authedFetch';

export type EventProperties = Record<string, boolean | number | string>;

/** The properties the server may keep: booleans, numbers and the sign-in method. */
export function keptProperties(properties: EventProperties): Record<string, boolean | number | string> {
  const kept: Record<string, boolean | number | string> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (typeof value === 'boolean' || typeof value === 'number' || key === 'method') kept[key] = value;
  }
  return kept;
}

export function makeUsageEvents(
  authedFetch: AuthedFetch,
  signedIn: () => boolean,
  flags: () => Promise<Record<string, unknown>> = fetchRemoteFlags,
) {
  return {
    /** Reports an event; never raises and never delays the caller. */
    track(event: string, properties: EventProperties = {}): Promise<void> {
      if (!signedIn()) return Promise.resolve();
      return flags()
        .then(async (values) => {
          if (values.usageEvents !== true) return;
          await authedFetch('/events', {
            method: 'POST',
            body: JSON.stringify({ event, properties: keptProperties(properties) }),
          });
        })
        .catch(() => undefined);
    },
  };
}

export type UsageEvents = ReturnType<typeof makeUsageEvents>;
