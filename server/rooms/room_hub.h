#pragma once

// What the rest of the server asks of the live rooms: changes that arrive outside a room connection, and
// closing the connections of someone who lost access.

#include "base/json.h"
#include "core/task.h"
#include "storage/storage.h"
#include "sync/changes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nubo::server {

/// What an edit of a bucket's tasks answers: the change set to apply (empty for a read), or why it
/// cannot be made (then nothing is applied).
struct RoomEditResult {
    ChangeSet changes;
    std::string error;
    /// When set, receives the number of the change set made (or the current number when nothing changed).
    std::shared_ptr<std::int64_t> seq = nullptr;
};

/// When an edit sees the bucket's list: at once, or once every change numbered before it is stored, for
/// edits that read the stored history too.
enum class EditTiming { Now, AfterStored };

/// Computes a change set from the bucket's current list.
using RoomEdit = std::function<RoomEditResult(const TaskList&)>;

class RoomHub {
public:
    virtual ~RoomHub() = default;

    /// Creates `task` (already validated) in the bucket as a numbered change: stored, then broadcast to the
    /// room like any patch. `done` runs after the commit with an empty text, or with an error text.
    virtual void appendTask(const std::string& bucketId, Json task, std::function<void(std::string)> done,
                            const ChangeAuthor& author = {}) = 0;

    /// Runs `edit` once on the bucket's current list, before returning and while no other change can slip
    /// in, then applies its change set like a room patch: numbered, stored and broadcast. `done` runs after
    /// the commit (at once for an empty change set) with an empty text, or with the edit's or the
    /// commit's error.
    virtual void editTasks(const std::string& bucketId, const RoomEdit& edit,
                           std::function<void(std::string)> done, const ChangeAuthor& author = {},
                           EditTiming timing = EditTiming::Now) = 0;

    /// The bucket's current list, read as an edit that changes nothing so it sees every change before it.
    TaskList readTasks(const std::string& bucketId) {
        TaskList current;
        editTasks(
            bucketId,
            [&current](const TaskList& tasks) {
                current = tasks;
                return RoomEditResult{};
            },
            [](const std::string&) {});
        return current;
    }

    /// Closes every room connection of `uid` to the bucket with 4003.
    virtual void closeMember(const std::string& bucketId, const std::string& uid) = 0;

    /// Closes every connection of the bucket's room with 4003 and forgets the room.
    virtual void closeBucket(const std::string& bucketId) = 0;
};

} // namespace nubo::server
