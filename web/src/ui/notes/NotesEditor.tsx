// The notes of the focused task as rich text. Loaded the first time notes are opened, with the editor
// and its grammars, so the outliner's first load does not carry them.
import { createDocument } from '@tiptap/core';
import { EditorState } from '@tiptap/pm/state';
import { EditorContent, useEditor } from '@tiptap/react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { isDesktop } from '../../config';
import type { Status, Task } from '../../engine/types';
import { openExternal } from '../../shell/bridge';
import { StatusIcon } from '../rows/StatusIcon';
import { characterCount, documentHtml, notesExtensions, type Refusal } from './notesExtensions';
import { isSafeLink, NOTES_CHARACTER_LIMIT, notesValue } from './notesRules';
import { formatNoteTime } from './noteTime';
import './notes.css';

export interface NotesEditorProps {
  /** The focused task, or none. */
  task: Task | undefined;
  /** Take the keyboard focus now. */
  shouldFocus: boolean;
  /** Edits name the task they were typed into, so a list that moved meanwhile cannot redirect them. */
  onUpdateNotes(taskId: string, html: string): void;
  onEscapeToTask(): void;
  onDidFocus(): void;
}

const STATUS_LABELS: Record<Status, string> = {
  draft: 'Draft',
  todo: 'Todo',
  in_progress: 'In Progress',
  complete: 'Complete',
  released: 'Released',
};

export default function NotesEditor({
  task,
  shouldFocus,
  onUpdateNotes,
  onEscapeToTask,
  onDidFocus,
}: NotesEditorProps) {
  const [count, setCount] = useState(0);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const loadedId = useRef<string | null>(null);
  const save = useRef(onUpdateNotes);
  save.current = onUpdateNotes;
  const extensions = useMemo(() => notesExtensions((why) => setRefusal(why)), []);

  const editor = useEditor({
    extensions,
    content: '',
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: { attributes: { class: 'rich-notes', 'aria-label': 'Notes' } },
    onUpdate: ({ editor: current }) => {
      const { doc, schema } = current.state;
      setCount(characterCount(doc));
      setRefusal(null);
      if (loadedId.current !== null) save.current(loadedId.current, notesValue(documentHtml(doc, schema)));
    },
  });

  // A task shown anew replaces the document and starts a fresh undo history. A note that changes
  // elsewhere while its task stays shown is not reloaded: that would throw away what is being typed.
  const taskId = task?.id ?? null;
  const loadedEditor = useRef<typeof editor>(null);
  useEffect(() => {
    // A drawer that mounts its content twice hands over an editor that is already destroyed (it has no
    // schema); the one made after it loads the note. A new editor loads it again even for the same
    // task, or typing into its empty document would overwrite the note.
    if (!editor || editor.isDestroyed) return;
    if (taskId === loadedId.current && editor === loadedEditor.current) return;
    loadedId.current = taskId;
    loadedEditor.current = editor;
    // Parsed by the editor's schema: whatever the note holds beyond its nodes and marks is dropped,
    // and nothing in it runs or loads. A state made afresh is no edit, so it is neither limited nor
    // saved: a longer note from an assistant opens whole and stays whole until it is edited.
    const doc = createDocument(task?.notes ?? '', editor.schema);
    editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
    setCount(characterCount(doc));
    setRefusal(null);
  }, [editor, taskId, task?.notes]);

  useEffect(() => {
    if (!editor || editor.isDestroyed || !shouldFocus || taskId === null) return;
    editor.commands.focus('end');
    onDidFocus();
  }, [editor, shouldFocus, taskId, onDidFocus]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.nativeEvent.isComposing) {
      event.stopPropagation();
      return;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onEscapeToTask();
      return;
    }
    // The theme switch is the one window binding that reaches into the notes.
    if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'd') return;
    event.stopPropagation();
  };

  const onClick = (event: MouseEvent) => {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || event.defaultPrevented) return;
    event.preventDefault();
    const href = link.getAttribute('href') ?? '';
    if (!isSafeLink(href)) return;
    if (isDesktop) void openExternal(href);
    else window.open(href, '_blank', 'noopener,noreferrer');
  };

  if (!task) return <div className="notes-empty">select a task to view notes</div>;

  const title = task.title === '' ? 'Untitled' : task.title;
  const atLimit = count >= NOTES_CHARACTER_LIMIT;
  return (
    <div className="notes-editor" onKeyDown={onKeyDown} onClick={onClick}>
      <div className="notes-header">
        <span className="notes-title" title={title}>
          {title}
        </span>
        <span className="notes-status" data-status={task.status}>
          <StatusIcon status={task.status} size={12} />
          {STATUS_LABELS[task.status]}
        </span>
      </div>
      <EditorContent editor={editor} className="notes-body" />
      <div className="notes-footer">
        <span className={atLimit || refusal ? 'notes-count notes-over' : 'notes-count'} aria-live="polite">
          {count}/{NOTES_CHARACTER_LIMIT}
          {refusal === 'size' ? ' · too much formatting to save more' : atLimit ? ' · limit reached' : ''}
        </span>
        <span className="notes-times">
          {formatNoteTime(task.createdAt)}
          {task.updatedAt !== task.createdAt && ` · edited ${formatNoteTime(task.updatedAt)}`}
        </span>
      </div>
    </div>
  );
}
