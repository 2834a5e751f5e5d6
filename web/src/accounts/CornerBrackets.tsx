import type { ReactNode } from 'react';

/** Frames its child with four small corner marks, drawn outside the child's box. */
export function CornerBrackets({ children }: { children: ReactNode }) {
  return (
    <span className="corner-brackets">
      <span className="corner corner-tl" aria-hidden="true" />
      <span className="corner corner-tr" aria-hidden="true" />
      <span className="corner corner-bl" aria-hidden="true" />
      <span className="corner corner-br" aria-hidden="true" />
      {children}
    </span>
  );
}
