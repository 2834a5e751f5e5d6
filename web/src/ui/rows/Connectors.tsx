import { INDENT_PX, CONNECTOR_OFFSET_PX, ROW_HEIGHT_PX } from '../layout';

/** The tree lines left of a row; they ignore the pointer. */
export function Connectors({ depth, activeBranches }: { depth: number; activeBranches: readonly boolean[] }) {
  const lines = [];
  for (let level = 0; level <= depth; level++) {
    const continues = activeBranches[level] ?? false;
    if (level !== depth && !continues) continue;
    lines.push(
      <span
        key={level}
        className="connector connector-vertical"
        style={{
          left: INDENT_PX * level + CONNECTOR_OFFSET_PX,
          height: continues ? ROW_HEIGHT_PX : ROW_HEIGHT_PX / 2,
        }}
      />,
    );
  }
  return (
    <span className="connectors" aria-hidden="true">
      {lines}
      <span
        className="connector connector-horizontal"
        style={{
          left: INDENT_PX * depth + CONNECTOR_OFFSET_PX,
          top: ROW_HEIGHT_PX / 2,
          width: INDENT_PX - CONNECTOR_OFFSET_PX + 8,
        }}
      />
    </span>
  );
}
