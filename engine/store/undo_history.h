#pragma once

// Undo and redo of the user's own edits. A step keeps only what the edit changed: the records before and
// after for every task it touched (order is carried by `pos`). Undoing applies the inverse of that change
// to the list as it is now, so what other members changed since the step stays as they left it.

#include "core/task.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace nubo {

/// One task an edit touched: `before` is null for a task the edit created, `after` null for one it removed.
struct UndoEntry {
    TaskPtr before;
    TaskPtr after;
    /// Where the records stood in the lists before and after the edit: a first guess when looking for the
    /// task again, right whenever nobody moved rows above it since.
    std::size_t beforeIndex = 0;
    std::size_t afterIndex = 0;
};

/// The change one edit made.
struct UndoStep {
    std::vector<UndoEntry> entries;
};

/// The difference between two lists, told apart by record identity first.
UndoStep diffLists(const TaskList& before, const TaskList& after);

enum class UndoDirection { Backward, Forward };

/// Applies a step to `current`, backward (undo) or forward (redo). A task whose values are still what the
/// step left (or found) is replaced by the step's other record; one that someone changed since keeps the
/// fields they changed and takes only the step's fields that nobody touched, with updatedAt = now. Tasks
/// that are gone stay gone unless the step itself removed them. The result is sorted by pos and repaired
/// into a well-formed tree; repaired records get updatedAt = now. Returns `current` itself when nothing
/// changed.
TaskListPtr applyStep(const UndoStep& step, UndoDirection direction, const TaskListPtr& current, TimeMs now);

class UndoHistory {
public:
    /// The oldest step is dropped when a new one would exceed this.
    static constexpr std::size_t LIMIT = 100;

    /// Records the replacement of `before` by `after` as one step, unless recording is paused or the list
    /// object did not change. Empties the redo steps.
    void record(const TaskListPtr& before, const TaskListPtr& after);

    /// The user's own edit that is no step (typing) replaced `before` by `after`. The latest step that
    /// left `before` behind now leaves `after`, so undoing it reverts the typing too, as the user's own
    /// change, instead of keeping it as if a teammate had made it.
    void continueStep(const TaskPtr& before, const TaskPtr& after);

    void pause() { tracking_ = false; }
    void resume() { tracking_ = true; }
    bool isTracking() const { return tracking_; }

    /// One step back, applied to `current`; nothing when there is no step.
    std::optional<TaskListPtr> undo(const TaskListPtr& current, TimeMs now);
    /// One undone step forward again, applied to `current`; nothing when there is none.
    std::optional<TaskListPtr> redo(const TaskListPtr& current, TimeMs now);

    /// Forgets every step. Recording stays as it was.
    void clear();

    std::size_t undoCount() const { return past_.size(); }
    std::size_t redoCount() const { return future_.size(); }

private:
    std::deque<UndoStep> past_;
    std::vector<UndoStep> future_;
    bool tracking_ = true;
};

} // namespace nubo
