import type { ReactNode } from 'react';
import { AuthProvider } from '../../accounts/AuthProvider';
import { ExternalLinkInterceptor } from '../../shell/ExternalLinkInterceptor';
import { SupportHost } from '../support/SupportHost';
import { ThemeHotkey } from '../theme/ThemeHotkey';
import { ThemeProvider } from '../theme/ThemeProvider';
import '../styles/theme.css';
import '../styles/controls.css';

/** The root wrapper of every page. The support dialog is here so the signed-out page reaches it too. */
export function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <ThemeHotkey />
      <ExternalLinkInterceptor />
      <AuthProvider>
        {children}
        <SupportHost />
      </AuthProvider>
    </ThemeProvider>
  );
}
