import { useEffect } from 'react';
import { isDesktop } from '../config';
import { openExternal } from './bridge';

/** In the desktop window, links to other sites open in the system browser instead of the window. */
export function ExternalLinkInterceptor() {
  useEffect(() => {
    if (!isDesktop) return;
    const onClick = (event: MouseEvent) => {
      const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (!link) return;
      let url: URL;
      try {
        url = new URL(link.getAttribute('href') ?? '', window.location.href);
      } catch {
        return;
      }
      const internal = url.protocol === window.location.protocol || url.origin === window.location.origin;
      if (internal || (url.protocol !== 'http:' && url.protocol !== 'https:')) return;
      event.preventDefault();
      void openExternal(url.href);
    };
    document.addEventListener('click', onClick, true);
    return () => document.removeEventListener('click', onClick, true);
  }, []);
  return null;
}
