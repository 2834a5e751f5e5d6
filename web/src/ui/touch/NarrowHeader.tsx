import { ChevronDown, Search, Settings } from 'lucide-react';
import { openCommandBar, toggleSettings } from '../page/pageEvents';
import './touch.css';

interface NarrowHeaderProps {
  bucketName: string | undefined;
  onOpenBuckets(): void;
}

/** The narrow screen's fixed header: the name, the bucket button, search and settings. */
export function NarrowHeader({ bucketName, onOpenBuckets }: NarrowHeaderProps) {
  const name = bucketName ?? 'tasks';
  return (
    <header className="narrow-header">
      <span className="narrow-brand">nubo</span>
      <button
        type="button"
        className="narrow-bucket"
        aria-label={`Switch bucket, current: ${name}`}
        onClick={onOpenBuckets}
      >
        {name}
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      <span className="narrow-actions">
        <button type="button" className="narrow-icon" aria-label="Search tasks" onClick={openCommandBar}>
          <Search size={18} />
        </button>
        <button type="button" className="narrow-icon" aria-label="Settings" onClick={toggleSettings}>
          <Settings size={18} />
        </button>
      </span>
    </header>
  );
}
