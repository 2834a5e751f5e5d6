#pragma once

// Tree edits named by task id rather than by row: for callers that hold ids and no cursor, such as the
// assistant endpoint. They keep the four tree invariants, as the row operations in tree.h do.

#include "core/task.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

/// Where a task or subtree goes. After the sibling `afterId` when given (under that sibling's parent);
/// otherwise among the children of `parentId` (none: the top level), first when `first`, else last.
struct Placement {
    std::optional<std::string> parentId;
    std::optional<std::string> afterId;
    bool first = false;
};

/// Why an edit by id was refused.
enum class TreeEditError {
    /// The task to move or remove is not in the list.
    NoSuchTask,
    /// The placement's parent is not in the list.
    NoSuchParent,
    /// The placement's sibling is not in the list.
    NoSuchSibling,
    /// The placement lies inside the subtree being moved.
    IntoOwnSubtree,
    /// The removal would leave no task, and a list keeps at least one.
    WouldEmptyList,
};

/// The outcome of an edit by id: the new list, or the error and the id it concerns.
struct TreeEdit {
    TaskList list;
    /// Insert and move: the row of the placed task.
    std::size_t at = 0;
    /// Insert: 1. Move: the rows of the moved subtree. Remove: the rows removed.
    std::size_t count = 0;
    /// Remove: the ids removed, subtasks included, in the order they were named and then list order.
    std::vector<std::string> removedIds;
    std::optional<TreeEditError> error;
    std::string errorId;
};

/// `task` placed at `where`, taking the depth and parent of that place and a position between its new
/// neighbours; when they lie too close, the smallest surrounding range is re-spaced (updatedAt = now).
/// The task's other fields are kept as given.
TreeEdit insertAt(const TaskList& list, Task task, const Placement& where, TimeMs now);

/// The task `id` and its subtree moved to `where`: depths shift by the same amount, the task takes its
/// new parent, and the moved rows are spaced between their new neighbours (updatedAt = now). A place
/// inside the moved subtree is refused.
TreeEdit moveSubtree(const TaskList& list, std::string_view id, const Placement& where, TimeMs now);

/// The tasks `ids` removed with their subtrees. An id already removed with an ancestor named earlier is
/// passed over; an id not in the list, or a removal of every task, is refused.
TreeEdit removeSubtrees(const TaskList& list, const std::vector<std::string>& ids);

} // namespace nubo
