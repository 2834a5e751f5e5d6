#pragma once

#include "core/task.h"
#include "storage/storage.h"

#include <string>
#include <unordered_set>

namespace nubo::server {

/// A bucket's stored rows as tasks, in stored (pos) order. Only this server writes these rows; a bad one
/// is reported and left out rather than taking the whole bucket down.
TaskList readStoredTasks(const std::string& bucketId, const RoomData& data);

/// Adds to `write` the rows for the tasks named in `touched`: the last state of each one still in `tasks`,
/// a deletion for each one gone.
void addTouchedRows(RoomWrite& write, const TaskList& tasks, const std::unordered_set<std::string>& touched);

} // namespace nubo::server
