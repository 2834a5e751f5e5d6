import { useSyncExternalStore } from 'react';
import { X } from 'lucide-react';
import { dismissNotice, getNotices, subscribeNotices } from './notices';
import './notices.css';

/** Where the page's notices appear: a polite live region, so screen readers announce them too. */
export function Notices() {
  const notices = useSyncExternalStore(subscribeNotices, getNotices);
  return (
    <div className="notices" role="status" aria-live="polite">
      {notices.map((notice) => (
        <div key={notice.id} className="notice">
          <span className="notice-text">{notice.text}</span>
          <button
            type="button"
            className="notice-dismiss"
            aria-label="Dismiss"
            tabIndex={-1}
            // The keyboard stays with the outliner.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => dismissNotice(notice.id)}
          >
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
