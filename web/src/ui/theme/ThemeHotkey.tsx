import { useEffect } from 'react';
import { useTheme } from './ThemeContext';

/** Cmd/Ctrl+D flips between light and dark from what is shown, also while typing. */
export function ThemeHotkey() {
  const { resolvedTheme, setTheme } = useTheme();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.key.toLowerCase() !== 'd') return;
      event.preventDefault();
      setTheme(resolvedTheme === 'dark' ? 'light' : 'dark');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [resolvedTheme, setTheme]);
  return null;
}
