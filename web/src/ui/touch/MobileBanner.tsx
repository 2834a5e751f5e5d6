import { X } from 'lucide-react';
import { useState } from 'react';
import { dismissMobileBanner, mobileBannerDismissed } from '../../storage/preferences';
import './touch.css';

/** The narrow screen's hint that the desktop does more; once dismissed it stays away. */
export function MobileBanner() {
  const [hidden, setHidden] = useState(mobileBannerDismissed);
  if (hidden) return null;
  return (
    <div className="mobile-banner" role="note">
      <span>Built for capture on the go — open nubo on desktop for the full keyboard-first experience.</span>
      <button
        type="button"
        aria-label="Dismiss banner"
        onClick={() => {
          setHidden(true);
          dismissMobileBanner();
        }}
      >
        <X size={14} />
      </button>
    </div>
  );
}
