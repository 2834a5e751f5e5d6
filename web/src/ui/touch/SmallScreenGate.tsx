import { Monitor } from 'lucide-react';
import type { ReactNode } from 'react';
import { useRemoteFlag } from '../../accounts/remoteFlags';
import { NARROW_QUERY } from '../layout';
import { useMediaQuery } from '../page/useMediaQuery';
import './touch.css';

const BREAKPOINT_PX = 768;

/** With the "disableSmallScreenSizes" flag on, narrow screens get a notice instead of the outliner. */
export function SmallScreenGate({ children }: { children: ReactNode }) {
  const disabled = useRemoteFlag('disableSmallScreenSizes', false);
  const narrow = useMediaQuery(NARROW_QUERY);
  if (!disabled || !narrow) return children;
  return (
    <div className="small-screen-gate">
      <Monitor size={40} strokeWidth={1.25} aria-hidden="true" />
      <h1>Desktop only — for now</h1>
      <p>nubo is a keyboard-first experience. Please switch to a screen wider than {BREAKPOINT_PX}px.</p>
    </div>
  );
}
