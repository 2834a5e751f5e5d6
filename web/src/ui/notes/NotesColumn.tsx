import { lazy, Suspense } from 'react';
import type { NotesEditorProps } from './NotesEditor';

// The editor and its 37 grammars load the first time notes are shown.
const NotesEditor = lazy(() => import('./NotesEditor'));

/** The wide layout's right column while it shows notes. */
export function NotesColumn(props: NotesEditorProps) {
  return (
    <div className="notes-column">
      <Suspense fallback={null}>
        <NotesEditor {...props} />
      </Suspense>
    </div>
  );
}
