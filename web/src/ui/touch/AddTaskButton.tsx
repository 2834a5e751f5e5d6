import { Plus } from 'lucide-react';
import './touch.css';

/** The floating "+" of narrow screens: appends a task at the end of the list. */
export function AddTaskButton({ onAdd }: { onAdd(): void }) {
  return (
    <button type="button" className="add-task-button" aria-label="Add new task" onClick={onAdd}>
      <Plus size={22} />
    </button>
  );
}
