#pragma once

// Tasks and task lists as JSON, the form they take on the wire and in the device copy. Reading checks
// every field and answers an error text instead of a task when the input is malformed, so a hostile or
// corrupted text can never take the engine down.

#include "base/json.h"
#include "core/task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo {

/// The outcome of reading outside input: a value, or an error text saying where and what.
template <typename T> struct [[nodiscard]] ReadResult {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

/// The fields of a task that a change may set, in the order a change set lists them. `id` and
/// `createdAt` never change after creation and are left out on purpose.
enum class TaskField : std::uint8_t {
    Title,
    Status,
    Depth,
    Pos,
    ParentId,
    Notes,
    Priority,
    DueDate,
    Assignee,
    Tags,
    StatusChangedAt,
    UpdatedAt,
};
inline constexpr int TASK_FIELD_COUNT = 12;

/// The field's name in JSON ("title", "parentId", …).
std::string_view taskFieldName(TaskField field);
std::optional<TaskField> parseTaskField(std::string_view name);

/// Writes one field of `task` as its JSON value (null for an empty value; an absent statusChangedAt is
/// also null, which is how a change says "clear it").
Json taskFieldToJson(const Task& task, TaskField field);
/// Reads one field's JSON value into `task`; an error text (naming the field) when the value has the
/// wrong type or an unknown value. Null is accepted for the fields that may be empty.
std::optional<std::string> readTaskField(TaskField field, const Json& value, Task& task);

/// The task as a JSON object with the record's field names; null for empty values, and an absent
/// statusChangedAt is left out.
Json taskToJson(const Task& task);
/// Appends the task's JSON text.
void appendTaskJson(std::string& out, const Task& task);
/// At least the length appendTaskJson writes for the task, and close to it. A list's text reserved by
/// this is made in one buffer: grown by doubling instead, a 3 MB text would briefly hold 7.5 MB, which the
/// page's WebAssembly memory keeps for good.
std::size_t taskJsonSizeBound(const Task& task);
/// The same for a list's text: the tasks, their commas and the brackets.
std::size_t taskListJsonSizeBound(const TaskList& list);

/// Reads a task, normalised as a list read from storage is: a missing `tags` becomes [], a missing
/// `priority`, `dueDate` or `assignee` becomes null, a missing `statusChangedAt` stays absent. Every other
/// field must be present with its type; `parentId` and `notes` may be null.
ReadResult<Task> readTask(const Json& json);

Json taskListToJson(const TaskList& list);
std::string taskListToJsonText(const TaskList& list);

/// Reads a list of tasks, each normalised as readTask does. The error names the task's index and field.
ReadResult<TaskList> readTaskList(const Json& json);
ReadResult<TaskList> parseTaskList(std::string_view text);

} // namespace nubo
