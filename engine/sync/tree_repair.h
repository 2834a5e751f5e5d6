#pragma once

// Keeping a bucket's tree well formed after concurrent edits. Each client's edit keeps the tree invariants
// on its own, but two edits applied one after the other can break them (one member indents a task under a
// sibling that another member just deleted; two members insert at the same position). The server then
// mends the list without deleting anything and sends the mend to everyone as an ordinary patch.

#include "core/task.h"
#include "sync/changes.h"

namespace nubo {

struct TreeRepair {
    /// The mended list (the input itself when nothing needed mending).
    TaskList tasks;
    /// One update per mended task, carrying the fields that changed and updatedAt.
    ChangeSet changes;
};

/// Mends the four invariants in list order: the first task gets depth 0; a depth more than one below the
/// previous task is raised to that; a position not above the previous one moves between its neighbours;
/// every parentId names the nearest preceding task one level up. A list holding a position beyond ±MAX_POS
/// is spaced anew by POS_GAP in its order. Mended tasks get updatedAt = now.
TreeRepair repairTree(const TaskList& tasks, TimeMs now);

/// Whether applying `changes` can break a tree invariant: a create, delete or reorder, or an update of
/// depth, pos or parentId. An edit of other fields leaves a well-formed tree well formed, so it needs no
/// repair.
bool changesTreeShape(const ChangeSet& changes);

} // namespace nubo
