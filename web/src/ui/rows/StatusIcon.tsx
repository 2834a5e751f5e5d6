import { memo } from 'react';
import type { Status } from '../../engine/types';

const CHECK = 'M5.5 8 L7.2 9.7 L10.5 6.3';

/** The status glyph: a 16 × 16 circle of radius 6, drawn at the given size. */
export const StatusIcon = memo(function StatusIcon({ status, size = 16 }: { status: Status; size?: number }) {
  const common = { cx: 8, cy: 8, r: 6, strokeWidth: 1.5 };
  let glyph;
  switch (status) {
    case 'draft':
      glyph = (
        <circle
          {...common}
          fill="none"
          stroke="currentColor"
          strokeOpacity={0.35}
          strokeDasharray="2.5 2.5"
        />
      );
      break;
    case 'todo':
      glyph = <circle {...common} fill="none" stroke="currentColor" strokeOpacity={0.5} />;
      break;
    case 'in_progress':
      glyph = (
        <>
          <circle {...common} fill="none" stroke="#d4a017" strokeOpacity={0.5} />
          <path
            d="M8 2 A6 6 0 0 1 14 8"
            fill="none"
            stroke="#d4a017"
            strokeWidth={1.5}
            strokeLinecap="round"
          />
        </>
      );
      break;
    case 'complete':
      glyph = (
        <>
          <circle {...common} fill="#4ade80" fillOpacity={0.12} stroke="#4ade80" />
          <path
            d={CHECK}
            fill="none"
            stroke="#4ade80"
            strokeWidth={1.5}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      );
      break;
    case 'released':
      glyph = (
        <>
          <circle {...common} fill="#a78bfa" fillOpacity={0.1} stroke="#a78bfa" />
          <path
            d={CHECK}
            fill="none"
            stroke="#a78bfa"
            strokeWidth={1.5}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      );
      break;
  }
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      aria-hidden="true"
      className="status-icon"
      data-status={status}
    >
      {glyph}
    </svg>
  );
});
