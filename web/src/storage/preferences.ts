// The small preferences kept in local storage. Keys and formats are shared with earlier versions of
// the app, so they must not change.

export const PREF_SOUNDS = 'nubo:sounds_enabled';
export const PREF_THEME = 'theme';
export const PREF_ACTIVE_BUCKET = 'nubo:activeBucketId';
export const PREF_GITHUB_USERNAME = 'nubo:github_username';
export const PREF_MOBILE_BANNER_DISMISSED = 'nubo:mobile_banner_dismissed';
export const onboardedKey = (uid: string) => `nubo:onboarded:${uid}`;

export type Theme = 'light' | 'dark' | 'system';

/** Any stored value other than "0" is on; storage that refuses access counts as on. */
export function soundsEnabled(): boolean {
  try {
    return localStorage.getItem(PREF_SOUNDS) !== '0';
  } catch {
    return true;
  }
}

export function setSoundsEnabled(enabled: boolean): void {
  try {
    localStorage.setItem(PREF_SOUNDS, enabled ? '1' : '0');
  } catch (error) {
    console.warn('Failed to save sound preference to localStorage', error);
  }
}

export function readTheme(): Theme {
  try {
    const value = localStorage.getItem(PREF_THEME);
    return value === 'light' || value === 'dark' ? value : 'system';
  } catch {
    return 'system';
  }
}

export function writeTheme(theme: Theme): void {
  try {
    localStorage.setItem(PREF_THEME, theme);
  } catch {
    // The default applies next time; nothing else to do.
  }
}

export function mobileBannerDismissed(): boolean {
  try {
    return localStorage.getItem(PREF_MOBILE_BANNER_DISMISSED) === '1';
  } catch {
    // When storage cannot be read the banner stays hidden rather than nagging on every start.
    return true;
  }
}

export function dismissMobileBanner(): void {
  try {
    localStorage.setItem(PREF_MOBILE_BANNER_DISMISSED, '1');
  } catch {
    // Ignored: the banner shows again next time.
  }
}
