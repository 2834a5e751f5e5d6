import { memo } from 'react';
import { engine } from '../../engine/engine';
import type { Status } from '../../engine/types';

/** A title with its inline tokens drawn in their colours; the split is the engine's. */
export const FormattedTitle = memo(function FormattedTitle({
  title,
  status,
}: {
  title: string;
  status: Status;
}) {
  if (title === '') return null;
  return (
    <>
      {engine()
        .splitTitle(title, status)
        .map((piece, i) =>
          piece.styleClass === '' ? (
            piece.text
          ) : (
            <span key={i} className={piece.styleClass}>
              {piece.text}
            </span>
          ),
        )}
    </>
  );
});
