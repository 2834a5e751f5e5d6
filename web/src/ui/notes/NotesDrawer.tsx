import { lazy, Suspense } from 'react';
import { Drawer } from 'vaul';
import type { NotesEditorProps } from './NotesEditor';

const NotesEditor = lazy(() => import('./NotesEditor'));

export interface NotesDrawerProps extends Omit<NotesEditorProps, 'shouldFocus' | 'onEscapeToTask'> {
  open: boolean;
  onOpenChange(open: boolean): void;
}

/** Narrow screens: the focused task's notes in a sheet from the bottom. */
export default function NotesDrawer({ open, onOpenChange, ...editor }: NotesDrawerProps) {
  return (
    <Drawer.Root open={open} onOpenChange={onOpenChange}>
      <Drawer.Portal>
        <Drawer.Overlay className="sheet-overlay" />
        <Drawer.Content className="sheet notes-drawer">
          <div className="sheet-handle" aria-hidden="true" />
          <Drawer.Title className="sr-only">Task Notes</Drawer.Title>
          <Drawer.Description className="sr-only">Notes for the selected task</Drawer.Description>
          <div className="notes-drawer-body">
            <Suspense fallback={null}>
              <NotesEditor {...editor} shouldFocus={open} onEscapeToTask={() => onOpenChange(false)} />
            </Suspense>
          </div>
        </Drawer.Content>
      </Drawer.Portal>
    </Drawer.Root>
  );
}
