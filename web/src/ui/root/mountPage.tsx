import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary, GLOBAL_ERROR_TEXT } from './ErrorBoundary';
import { Providers } from './Providers';

/** Mounts a page under the providers, with the whole-document error screen around everything. */
export function mountPage(page: ReactNode): void {
  createRoot(document.getElementById('root')!).render(
    <ErrorBoundary logPrefix="Global error:" message={GLOBAL_ERROR_TEXT}>
      <Providers>{page}</Providers>
    </ErrorBoundary>,
  );
}
