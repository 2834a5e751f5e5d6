import { lazy, Suspense, useEffect, useState } from 'react';
import type { SupportType } from '../../sync/supportApi';

const SupportDialog = lazy(() => import('./SupportDialog'));

const TYPES: readonly string[] = ['feedback', 'bug', 'question'];

/** Opens the support dialog on the window event "open-support"; the dialog loads on first use. */
export function SupportHost() {
  const [open, setOpen] = useState<SupportType | null>(null);
  useEffect(() => {
    const onOpen = (event: Event) => {
      const type = (event as CustomEvent<{ type?: unknown } | undefined>).detail?.type;
      setOpen(typeof type === 'string' && TYPES.includes(type) ? (type as SupportType) : 'feedback');
    };
    window.addEventListener('open-support', onOpen);
    return () => window.removeEventListener('open-support', onOpen);
  }, []);
  if (open === null) return null;
  // Closing unmounts the dialog, which forgets everything typed.
  return (
    <Suspense>
      <SupportDialog initialType={open} onClose={() => setOpen(null)} />
    </Suspense>
  );
}
