#pragma once

#include "base/record_pool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

/// Milliseconds since the Unix epoch. Kept integral: every time the system makes is a whole millisecond.
using TimeMs = std::int64_t;

/// The five statuses in their fixed order; moving forward and backward walks this order.
enum class Status { Draft, Todo, InProgress, Complete, Released };

inline constexpr int STATUS_COUNT = 5;

/// "draft", "todo", "in_progress", "complete", "released".
std::string_view statusName(Status status);
/// "Draft", "Todo", "In Progress", "Complete", "Released".
std::string_view statusLabel(Status status);
std::optional<Status> parseStatus(std::string_view name);
/// Complete and released count alike everywhere: filters, suggestions, styling, cues.
inline bool isDone(Status status) {
    return status == Status::Complete || status == Status::Released;
}

enum class Priority { High, Medium, Low };

inline constexpr int PRIORITY_COUNT = 3;

/// "high", "medium", "low".
std::string_view priorityName(Priority priority);
std::optional<Priority> parsePriority(std::string_view name);

/// One task. Records are immutable once shared: a change makes a new record.
struct Task {
    std::string id;
    std::string title;
    Status status = Status::Draft;
    int depth = 0;
    double pos = 0;
    std::optional<std::string> parentId;
    /// HTML fragment; never an empty string.
    std::optional<std::string> notes;
    std::vector<std::string> tags;
    std::optional<Priority> priority;
    /// Local midnight of the due day.
    std::optional<TimeMs> dueDate;
    std::optional<std::string> assignee;
    TimeMs createdAt = 0;
    TimeMs updatedAt = 0;
    /// Absent until the user changes this task's own status.
    std::optional<TimeMs> statusChangedAt;

    bool operator==(const Task&) const = default;
};

using TaskPtr = std::shared_ptr<const Task>;
/// A task list: the pre-order walk of the task forest. Shared and never changed in place; an operation
/// builds a new vector that reuses the untouched records, so identity tells what changed.
using TaskList = std::vector<TaskPtr>;
using TaskListPtr = std::shared_ptr<const TaskList>;

inline TaskPtr makeTask(Task task) {
    // Not make_shared: the count block goes to the dense pool, away from the record (see base/record_pool.h).
    return TaskPtr(new Task(std::move(task)), std::default_delete<const Task>(),
                   RecordCountAllocator<Task>());
}
inline TaskListPtr makeList(TaskList list) {
    return std::make_shared<const TaskList>(std::move(list));
}

} // namespace nubo
