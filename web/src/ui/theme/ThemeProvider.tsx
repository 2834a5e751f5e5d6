import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { readTheme, writeTheme, type Theme } from '../../storage/preferences';
import { ThemeContext, type ThemeState } from './ThemeContext';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemTheme(): 'light' | 'dark' {
  return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

/** Swaps the root's theme class with transitions off, so colours change at once instead of fading. */
function applyTheme(resolved: 'light' | 'dark'): void {
  const root = document.documentElement;
  if (root.classList.contains(resolved) && !root.classList.contains(resolved === 'dark' ? 'light' : 'dark')) {
    return;
  }
  const freeze = document.createElement('style');
  freeze.textContent = '*,*::before,*::after{transition:none!important}';
  document.head.appendChild(freeze);
  root.classList.remove('light', 'dark');
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
  // Reading a computed style forces the new colours to apply before transitions come back.
  void window.getComputedStyle(document.body).color;
  requestAnimationFrame(() => freeze.remove());
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(readTheme);
  const [system, setSystem] = useState<'light' | 'dark'>(systemTheme);

  useEffect(() => {
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => setSystem(query.matches ? 'dark' : 'light');
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);

  const resolvedTheme = theme === 'system' ? system : theme;
  useEffect(() => applyTheme(resolvedTheme), [resolvedTheme]);

  const setTheme = useCallback((next: Theme) => {
    writeTheme(next);
    setThemeState(next);
  }, []);

  const value = useMemo<ThemeState>(
    () => ({ theme, resolvedTheme, setTheme }),
    [theme, resolvedTheme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
