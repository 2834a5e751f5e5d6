#pragma once

// What the task store requires of the object that loads and keeps one bucket's tasks. The store knows
// nothing else about storage or sending; the live room client is the production implementation.
// Asynchronous results arrive through callbacks on the same single thread.

#include "base/json.h"
#include "core/task.h"
#include "search/next_item.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nubo {

/// A list that was loaded, or the reason it could not be.
struct LoadResult {
    TaskListPtr tasks;
    std::optional<std::string> error;
};

class StorageAdapter {
public:
    using ListCallback = std::function<void(TaskListPtr)>;
    /// A list that other members' changes produced, and whether the adapter already keeps those changes
    /// on the device beside its copy (then the copy need not be rewritten at once).
    using RemoteCallback = std::function<void(TaskListPtr, bool keptOnDevice)>;
    using NextCallback = std::function<void(const std::vector<NextItem>&)>;
    using Unsubscribe = std::function<void()>;

    virtual ~StorageAdapter() = default;

    /// The device copy of the bucket, normalised; an empty list when there is none. Never fails.
    virtual void loadCached(ListCallback done) = 0;
    /// From now on, hand every complete list that other members' changes produce to `onRemoteTasks`.
    virtual void startListener(std::function<TaskListPtr()> getTasks, RemoteCallback onRemoteTasks) = 0;
    /// The authoritative current list (its most recent `limit` tasks); empty when nothing arrives in time.
    virtual void loadFresh(int limit, std::function<void(LoadResult)> done) = 0;
    /// Stores `tasks` as the first contents of an empty bucket; `done` runs when stored or given up.
    virtual void createBatch(TaskListPtr tasks,
                             std::function<void(std::optional<std::string> error)> done) = 0;
    /// Writes the device copy; failures are ignored.
    virtual void saveSnapshot(TaskListPtr tasks) = 0;
    /// Sends the difference between two whole lists.
    virtual void syncChanges(const TaskListPtr& before, const TaskListPtr& after) = 0;
    /// Sends new values of some fields of one task; `fields` is a JSON object that always has updatedAt.
    virtual void syncField(const std::string& taskId, const Json& fields) = 0;
    /// Up to `limit` tasks created before `cursor`; empty when there are none.
    virtual void loadOlder(TimeMs cursor, int limit, ListCallback done) = 0;
    /// Releases everything; the adapter is not used again.
    virtual void teardown() = 0;
    /// Asks the server for suggested next tasks.
    virtual void sendNext() = 0;
    /// Calls `callback` with each reply to sendNext().
    virtual Unsubscribe onNextResponse(NextCallback callback) = 0;
    /// Calls `callback` with the reason whenever the other side refuses one of the changes sent. An adapter
    /// whose storage never refuses anything may ignore it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): overriders keep the callback they are given.
    virtual void setOnRefused(std::function<void(const std::string& reason)> callback) { (void)callback; }
};

/// Makes the adapter for one bucket of one user.
using AdapterFactory =
    std::function<std::unique_ptr<StorageAdapter>(const std::string& userId, const std::string& bucketId)>;

} // namespace nubo
