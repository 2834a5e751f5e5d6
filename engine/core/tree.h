#pragma once

// The task list as a tree: positions, structure queries and the ten list operations. Every operation is
// a pure function of (list, row) that answers either no change (std::nullopt) or a new list and the row
// to focus; the new list shares every record it did not touch with the old one.

#include "core/host.h"
#include "core/task.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo {

/// The spacing of positions.
inline constexpr double POS_GAP = 1000;

/// The smallest gap an insertion leaves between neighbouring positions. Twenty halvings of POS_GAP: far
/// above the resolution of a double at any position a real list reaches, so positions stay distinct.
/// An insertion that would leave less re-spaces the smallest surrounding range that makes room.
inline constexpr double MIN_POS_GAP = POS_GAP / (1 << 20);

/// The spacing such a re-spaced range gets at least, so that about ten more insertions at the same place
/// fit before the next re-spacing.
inline constexpr double ROOMY_POS_GAP = POS_GAP / (1 << 10);

/// Positions a task may be given from outside lie within ±MAX_POS. Sums and differences of two such
/// positions are far from overflowing, a double still resolves MIN_POS_GAP there, and a whole list spaced
/// by POS_GAP fits many times over.
inline constexpr double MAX_POS = 1e12;

/// What an operation needs from the outside: one "now" for every record it touches, and fresh ids.
struct OpContext {
    TimeMs now = 0;
    IdSource* ids = nullptr;
};

/// A fresh random version-4 UUID in lowercase text form.
std::string generateId(IdSource& ids);

/// A position between two neighbours; either may be absent.
double posBetween(std::optional<double> before, std::optional<double> after);

/// A new empty task with the defaults of a fresh row (draft, depth 0, no parent, pos POS_GAP).
Task newTask(const OpContext& context);

// Structure queries on a well-formed list.
std::size_t subtreeEnd(const TaskList& list, std::size_t index);
std::optional<std::size_t> previousSibling(const TaskList& list, std::size_t index);
std::optional<std::size_t> nextSibling(const TaskList& list, std::size_t index);
std::optional<std::size_t> parentIndex(const TaskList& list, std::size_t index);

/// Gives the tasks [start, start + count) evenly spaced positions strictly between their neighbours,
/// with updatedAt = now.
void respace(TaskList& list, std::size_t start, std::size_t count, TimeMs now);

/// Gives the task at `at`, just put there, a position between its neighbours. When they lie too close
/// for MIN_POS_GAP on both sides, the smallest surrounding range that makes room is re-spaced instead
/// (updatedAt = now on every task it moves).
void positionBetweenNeighbours(TaskList& list, std::size_t at, TimeMs now);

/// Shifts the depth of the subtree [start, end) by `delta`, with updatedAt = now, giving its first task
/// the parent `parentOfStart` and every other task the parent it has in the new list.
void shiftSubtree(TaskList& list, std::size_t start, std::size_t end, int delta,
                  const std::optional<std::string>& parentOfStart, TimeMs now);

/// The four tree invariants: first depth 0, depth steps of at most +1, strictly increasing pos, parentId
/// of the parent. Nothing when they hold, else the first violation in words.
std::optional<std::string> findInvariantViolation(const TaskList& list);

/// A new list and the row to focus.
struct OpResult {
    TaskListPtr list;
    int focus = 0;
};
/// No change is std::nullopt: the caller then does nothing at all.
using OpOutcome = std::optional<OpResult>;

enum class ListOp {
    InsertAfter,
    Indent,
    Outdent,
    MoveUp,
    MoveDown,
    DeleteTask,
    ForceDelete,
    StatusForward,
    StatusBackward,
    ToggleComplete,
};

inline constexpr int LIST_OP_COUNT = 10;

/// "insertAfter", "indent", … as the store's dispatch names them.
std::string_view listOpName(ListOp op);
std::optional<ListOp> parseListOp(std::string_view name);

OpOutcome insertAfter(const TaskList& list, int index, const OpContext& context);
OpOutcome indent(const TaskList& list, int index, const OpContext& context);
OpOutcome outdent(const TaskList& list, int index, const OpContext& context);
OpOutcome moveUp(const TaskList& list, int index, const OpContext& context);
OpOutcome moveDown(const TaskList& list, int index, const OpContext& context);
OpOutcome deleteTask(const TaskList& list, int index, const OpContext& context);
OpOutcome forceDelete(const TaskList& list, int index, const OpContext& context);
OpOutcome statusForward(const TaskList& list, int index, const OpContext& context);
OpOutcome statusBackward(const TaskList& list, int index, const OpContext& context);
OpOutcome toggleComplete(const TaskList& list, int index, const OpContext& context);

/// Gives task `index` the status (stamping updatedAt and statusChangedAt) and carries it up to the
/// ancestors as every status change does. No change when the task already has it.
OpOutcome setStatus(const TaskList& list, int index, Status status, const OpContext& context);

/// Runs the named operation.
OpOutcome runListOp(ListOp op, const TaskList& list, int index, const OpContext& context);

/// The seventeen tasks that seed a new user's first bucket.
TaskList makeOnboardingTasks(const OpContext& context);

} // namespace nubo
