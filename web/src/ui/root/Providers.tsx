import type { ReactNode } from 'react';
import { AuthProvider } from '../../accounts/AuthProvider';
import { ExternalLinkInterceptor } from '../../shell/ExternalLinkInterceptor';
import { ThemeHotkey } from '../theme/ThemeHotkey';
import { ThemeProvider } from '../theme/ThemeProvider';
import '../styles/theme.css';

/** The root wrapper of every page. The support dialog joins after the page when settings arrive. */
export function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <ThemeHotkey />
      <ExternalLinkInterceptor />
      <AuthProvider>{children}</AuthProvider>
    </ThemeProvider>
  );
}
