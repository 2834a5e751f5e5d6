import type { CSSProperties } from 'react';
import { activeBranchesOf } from './activeBranches';
import { Connectors } from '../rows/Connectors';
import { INDENT_PX } from '../layout';
import './page.css';

const ROWS: ReadonlyArray<readonly [depth: number, width: string]> = [
  [0, '38%'],
  [1, '52%'],
  [1, '29%'],
  [2, '44%'],
  [2, '33%'],
  [1, '61%'],
  [0, '47%'],
  [1, '36%'],
  [0, '55%'],
  [1, '41%'],
  [2, '27%'],
  [1, '50%'],
];
const BRANCHES = activeBranchesOf(ROWS.map(([depth]) => depth));

/** The page's frame with shimmering placeholder rows, shown until the outliner has its data. */
export function LoadingSkeleton() {
  return (
    <div className="app-page" aria-busy="true">
      <header className="narrow-header">
        <span className="narrow-brand">nubo</span>
        <span className="skeleton-shimmer skeleton-bucket" />
        <span />
      </header>
      <aside className="left-column" />
      <main className="centre-column">
        <div className="task-list skeleton-list">
          {ROWS.map(([depth, width], k) => (
            <div key={k} className="task-row skeleton-row" style={{ '--skeleton-index': k } as CSSProperties}>
              <Connectors depth={depth} activeBranches={BRANCHES[k]!} />
              <span className="task-row-indent" style={{ width: INDENT_PX * (depth + 1) }} />
              <div className="task-row-body">
                <span className="skeleton-shimmer skeleton-icon" />
                <span className="skeleton-shimmer skeleton-bar" style={{ width }} />
              </div>
            </div>
          ))}
        </div>
      </main>
      <aside className="right-column" />
    </div>
  );
}
