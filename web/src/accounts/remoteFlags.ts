// Remote flags: read once per page from the server; a reader keeps its own default unless the server
// defines the flag.
import { useEffect, useState } from 'react';
import { SERVER_BASE } from '../config';

export type FlagName = 'disableSmallScreenSizes' | 'dueDateEnabled' | 'mentionEnabled';

let fetched: Promise<Record<string, unknown>> | null = null;

/** The one fetch of a page, shared by every reader. A failure counts as done with nothing defined. */
export function fetchRemoteFlags(fetchImpl: typeof fetch = fetch): Promise<Record<string, unknown>> {
  fetched ??= fetchImpl(`${SERVER_BASE}/flags`)
    .then(async (response) => {
      if (!response.ok) throw new Error(`flags: ${response.status}`);
      return (await response.json()) as Record<string, unknown>;
    })
    .catch((error: unknown) => {
      console.warn('Remote Config fetch failed:', error);
      return {};
    });
  return fetched;
}

/** The flag's value as the server defines it, else the default. */
export function flagValue(values: Record<string, unknown>, name: FlagName, fallback: boolean): boolean {
  const value = values[name];
  return typeof value === 'boolean' ? value : fallback;
}

/** Starts as `fallback` and may change once, when the server's values have arrived. */
export function useRemoteFlag(name: FlagName, fallback: boolean): boolean {
  const [value, setValue] = useState(fallback);
  useEffect(() => {
    let live = true;
    void fetchRemoteFlags().then((values) => live && setValue(flagValue(values, name, fallback)));
    return () => {
      live = false;
    };
  }, [name, fallback]);
  return value;
}
