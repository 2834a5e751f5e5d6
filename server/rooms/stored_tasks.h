#pragma once

#include "core/task.h"
#include "storage/storage.h"
#include "sync/changes.h"

#include <string>
#include <unordered_set>

namespace nubo::server {

/// A bucket's stored rows as tasks, in stored (pos) order. Only this server writes these rows; a bad one
/// is reported and left out rather than taking the whole bucket down.
TaskList readStoredTasks(const std::string& bucketId, const RoomData& data);

/// The row that stores `task`.
StoredTask storedTask(const Task& task);

/// Adds to `ids` the id of every task `changes` creates, updates or deletes.
void addChangedIds(std::unordered_set<std::string>& ids, const ChangeSet& changes);

/// Adds to `write` the rows for the tasks named in `touched`: the last state of each one still in `tasks`,
/// a deletion for each one gone.
void addTouchedRows(RoomWrite& write, const TaskList& tasks, const std::unordered_set<std::string>& touched);

} // namespace nubo::server
