import { useEffect } from 'react';

/** The desktop window never shows the landing page: "/" is replaced by "/app" in the history. */
export function DesktopHomeRedirect() {
  useEffect(() => window.location.replace('/app'), []);
  return null;
}
