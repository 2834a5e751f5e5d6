#pragma once

// What a restore needs from the changes after a moment: each touched task as it was at that moment. The
// backends step through the changes in order and feed them here; only a change that touches a task not
// settled yet needs its records read. A task is settled by the first whole record (or "did not exist")
// after the moment; until then the fields its changes replaced are gathered, first value first, and
// whatever no change replaced is as it is now.

#include "base/json.h"
#include "core/task.h"
#include "core/task_json.h"
#include "history/change_log.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nubo::server {

class ChangeImages {
public:
    explicit ChangeImages(std::string bucketId) : bucketId_(std::move(bucketId)) {}

    /// Reads a change's task id list (JSON array text); true when it names a task not settled yet.
    bool needsRecords(std::string_view taskIds);
    /// Takes the change's records: `before`, a JSON object from task id to whole record or null, and
    /// `fields`, a JSON object from task id to the previous values of the fields replaced (may be empty).
    void addRecords(std::string_view before, std::string_view fields);

    /// For a change whose records cannot be found or read.
    [[noreturn]] void unreadable() const;

    /// Task id to its record as it was, or nothing when it did not exist then; the tasks known only by
    /// some fields are completed from `current` (left out when not in it).
    std::vector<TaskImage> take(const TaskList& current);

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::string bucketId_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> settled_;
    std::vector<TaskImage> images_;
    /// Tasks not settled yet: the previous values of the fields replaced, earliest first.
    std::unordered_map<std::string, std::vector<std::pair<TaskField, Json>>> partial_;
    std::vector<std::string_view> ids_;
    std::vector<std::string> parsedIds_;
};

} // namespace nubo::server
