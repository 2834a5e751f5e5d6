#pragma once

#include "core/task.h"

#include <optional>
#include <string>

namespace nubo {

/// One suggested next task, as the room's "next" reply carries it.
struct NextItem {
    std::string taskId;
    std::string title;
    Status status = Status::Draft;
    std::optional<TimeMs> dueDate;
    bool operator==(const NextItem&) const = default;
};

} // namespace nubo
