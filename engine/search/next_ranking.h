#pragma once

// The room's answer to "what should I do next?", computed by the server from the bucket's tasks.

#include "core/task.h"
#include "core/tokens.h"
#include "search/next_item.h"

#include <cstddef>
#include <vector>

namespace nubo {

/// A "next" reply carries at most this many items.
inline constexpr std::size_t NEXT_ITEM_LIMIT = 10;

/// The next candidates (see nextCandidates) in the order worth doing them:
///   1. tasks in progress or overdue, since they are already late or already started;
///   2. then tasks due today;
///   3. then everything else;
/// and within each of those, high before medium before low before no priority, then the earlier due
/// date (tasks without one last), then the order of the list, so a parent's earlier children come first.
/// At most NEXT_ITEM_LIMIT items.
std::vector<NextItem> rankNextTasks(const TaskList& tasks, const DateContext& today);

} // namespace nubo
