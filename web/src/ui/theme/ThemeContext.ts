import { createContext, useContext } from 'react';
import type { Theme } from '../../storage/preferences';

export interface ThemeState {
  /** The setting: "light", "dark" or "system". */
  theme: Theme;
  /** What the page shows: "system" resolved against the operating system's appearance. */
  resolvedTheme: 'light' | 'dark';
  setTheme(theme: Theme): void;
}

export const ThemeContext = createContext<ThemeState | null>(null);

export function useTheme(): ThemeState {
  const context = useContext(ThemeContext);
  if (context === null) throw new Error('useTheme must be used within a ThemeProvider');
  return context;
}
