/*
 * Converts tasks between the record struct and JSON, both as Json trees and as text written
 * directly. A field-level pair, taskFieldToJson and readTaskField, covers the twelve changeable
 * fields by name. readTask feeds each object member to them in one pass, notes in a bitmask which
 * fields appeared, and then rejects any required field left out, while id and createdAt are
 * handled on their own. Lists are read from a Json array or streamed element by element out of
 * text, and written either as a tree or into one string reserved in advance from
 * taskListJsonSizeBound.
 */
#include "core/task_json.h"

#include <array>
#include <climits>
#include <cmath>

namespace nubo {

namespace {

// Indexed by the TaskField value in taskFieldName, and the index found by parseTaskField is cast
// back to TaskField, so the order here must match the enum's.
constexpr std::array<std::string_view, TASK_FIELD_COUNT> FIELD_NAMES = {
    "title",    "status",  "depth",    "pos",  "parentId",        "notes",
    "priority", "dueDate", "assignee", "tags", "statusChangedAt", "updatedAt",
};

// JavaScript dates reach ±8.64e15 ms; anything beyond is not a time any peer could have made.
constexpr double MAX_TIME_MS = 8.64e15;

// E.g. fieldError("status", "unknown status \"x\"") gives: field "status": unknown status "x".
std::string fieldError(std::string_view name, std::string_view problem) {
    std::string out = "field \"";
    out += name;
    out += "\": ";
    out += problem;
    return out;
}

// Each reader answers nothing on success and an error text otherwise, writing `into` only on
// success.
std::optional<std::string> readString(std::string_view name, const Json& value, std::string& into) {
    if (!value.isString()) {
        return fieldError(name, "expected a string");
    }
    into = value.asString();
    return std::nullopt;
}

// Null clears the field, which is how a change empties it.
std::optional<std::string> readNullableString(std::string_view name, const Json& value,
                                              std::optional<std::string>& into) {
    if (value.isNull()) {
        into.reset();
        return std::nullopt;
    }
    if (!value.isString()) {
        return fieldError(name, "expected a string or null");
    }
    into = value.asString();
    return std::nullopt;
}

// Accepts only finite whole numbers within ±8.64e15: 1.5 and 1e16 fail, -5 passes. The bound keeps
// the later cast to TimeMs in range, and every accepted value lies below 2^53, so it is held
// exactly in a double.
bool isTime(const Json& value) {
    if (!value.isNumber()) {
        return false;
    }
    double number = value.asNumber();
    return std::isfinite(number) && std::floor(number) == number && std::fabs(number) <= MAX_TIME_MS;
}

std::optional<std::string> readTime(std::string_view name, const Json& value, TimeMs& into) {
    if (!isTime(value)) {
        return fieldError(name, "expected a whole number of milliseconds");
    }
    into = static_cast<TimeMs>(value.asNumber());
    return std::nullopt;
}

std::optional<std::string> readNullableTime(std::string_view name, const Json& value,
                                            std::optional<TimeMs>& into) {
    if (value.isNull()) {
        into.reset();
        return std::nullopt;
    }
    if (!isTime(value)) {
        return fieldError(name, "expected a whole number of milliseconds or null");
    }
    into = static_cast<TimeMs>(value.asNumber());
    return std::nullopt;
}

// Storage written by older versions may lack these; they read as empty.
bool mayBeMissing(TaskField field) {
    switch (field) {
    case TaskField::ParentId:
    case TaskField::Notes:
    case TaskField::Priority:
    case TaskField::DueDate:
    case TaskField::Assignee:
    case TaskField::Tags:
    case TaskField::StatusChangedAt:
        return true;
    case TaskField::Title:
    case TaskField::Status:
    case TaskField::Depth:
    case TaskField::Pos:
    case TaskField::UpdatedAt:
        return false;
    }
    // Reached only for a value outside the enum, which then counts as required.
    return false;
}

Json nullableString(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

Json nullableTime(const std::optional<TimeMs>& value) {
    return value ? Json(*value) : Json();
}

} // namespace

std::string_view taskFieldName(TaskField field) {
    return FIELD_NAMES[static_cast<std::size_t>(field)];
}

std::optional<TaskField> parseTaskField(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
        if (FIELD_NAMES[i] == name) {
            return static_cast<TaskField>(i);
        }
    }
    return std::nullopt;
}

Json taskFieldToJson(const Task& task, TaskField field) {
    switch (field) {
    case TaskField::Title:
        return Json(task.title);
    case TaskField::Status:
        return Json(statusName(task.status));
    case TaskField::Depth:
        return Json(task.depth);
    case TaskField::Pos:
        return Json(task.pos);
    case TaskField::ParentId:
        return nullableString(task.parentId);
    case TaskField::Notes:
        return nullableString(task.notes);
    case TaskField::Priority:
        return task.priority ? Json(priorityName(*task.priority)) : Json();
    case TaskField::DueDate:
        return nullableTime(task.dueDate);
    case TaskField::Assignee:
        return nullableString(task.assignee);
    // Always an array, [] when empty, never null, although readTaskField also accepts null for
    // tags.
    case TaskField::Tags: {
        Json tags = Json::array();
        for (const auto& tag : task.tags) {
            tags.push(Json(tag));
        }
        return tags;
    }
    case TaskField::StatusChangedAt:
        return nullableTime(task.statusChangedAt);
    case TaskField::UpdatedAt:
        return Json(task.updatedAt);
    }
    // Reached only for a value outside the enum.
    return Json();
}

std::optional<std::string> readTaskField(TaskField field, const Json& value, Task& task) {
    // Looked up once before the switch so that every error below names its field.
    std::string_view name = taskFieldName(field);
    switch (field) {
    case TaskField::Title:
        return readString(name, value, task.title);
    case TaskField::Status: {
        if (!value.isString()) {
            return fieldError(name, "expected a string");
        }
        auto status = parseStatus(value.asString());
        if (!status) {
            return fieldError(name, "unknown status \"" + value.asString() + "\"");
        }
        task.status = *status;
        return std::nullopt;
    }
    case TaskField::Depth: {
        // Checked before the cast so that it cannot overflow: 2.0 reads as 2, while 2.5, -1, NaN
        // (floor(NaN) never equals NaN) and infinity (above INT_MAX) all fail.
        if (!value.isNumber() || std::floor(value.asNumber()) != value.asNumber() || value.asNumber() < 0 ||
            value.asNumber() > INT_MAX) {
            return fieldError(name, "expected a whole number of at least 0");
        }
        task.depth = static_cast<int>(value.asNumber());
        return std::nullopt;
    }
    case TaskField::Pos:
        // The parser never yields infinities or NaN, but a Json built in code could.
        if (!value.isNumber() || !std::isfinite(value.asNumber())) {
            return fieldError(name, "expected a number");
        }
        task.pos = value.asNumber();
        return std::nullopt;
    case TaskField::ParentId:
        return readNullableString(name, value, task.parentId);
    case TaskField::Notes:
        return readNullableString(name, value, task.notes);
    // Null clears the priority; an unknown name such as "urgent" fails rather than clearing it.
    case TaskField::Priority: {
        if (value.isNull()) {
            task.priority.reset();
            return std::nullopt;
        }
        if (!value.isString()) {
            return fieldError(name, "expected a string or null");
        }
        auto priority = parsePriority(value.asString());
        if (!priority) {
            return fieldError(name, "unknown priority \"" + value.asString() + "\"");
        }
        task.priority = *priority;
        return std::nullopt;
    }
    case TaskField::DueDate:
        return readNullableTime(name, value, task.dueDate);
    case TaskField::Assignee:
        return readNullableString(name, value, task.assignee);
    case TaskField::Tags: {
        if (value.isNull()) {
            task.tags.clear();
            return std::nullopt;
        }
        if (!value.isArray()) {
            return fieldError(name, "expected an array of strings");
        }
        // Built apart and moved in only once every element is a string, so a failed read leaves
        // task.tags as it was.
        std::vector<std::string> tags;
        tags.reserve(value.asArray().size());
        for (const auto& tag : value.asArray()) {
            if (!tag.isString()) {
                return fieldError(name, "expected an array of strings");
            }
            tags.push_back(tag.asString());
        }
        task.tags = std::move(tags);
        return std::nullopt;
    }
    case TaskField::StatusChangedAt:
        // The record has no empty value for this field: null reads as absent.
        return readNullableTime(name, value, task.statusChangedAt);
    case TaskField::UpdatedAt:
        // Unlike the other times, updatedAt takes no null.
        return readTime(name, value, task.updatedAt);
    }
    // Reached only for a value outside the enum.
    return fieldError(name, "unknown field");
}

Json taskToJson(const Task& task) {
    // Sized exactly for the members written below, 13 or 14 with statusChangedAt; the lambda fills
    // the slots in call order through its own counter, so adding a member means growing both
    // counts.
    Json::Object members(task.statusChangedAt ? 14 : 13);
    auto member = [&members, at = std::size_t{0}](const char* name, Json value) mutable {
        members[at].first = name;
        members[at].second = std::move(value);
        ++at;
    };
    // Member order here differs from FIELD_NAMES: id comes first, tags follow notes, and createdAt
    // comes before updatedAt.
    member("id", Json(task.id));
    member("title", Json(task.title));
    member("status", Json(statusName(task.status)));
    member("depth", Json(task.depth));
    member("pos", Json(task.pos));
    member("parentId", taskFieldToJson(task, TaskField::ParentId));
    member("notes", taskFieldToJson(task, TaskField::Notes));
    member("tags", taskFieldToJson(task, TaskField::Tags));
    member("priority", taskFieldToJson(task, TaskField::Priority));
    member("dueDate", taskFieldToJson(task, TaskField::DueDate));
    member("assignee", taskFieldToJson(task, TaskField::Assignee));
    member("createdAt", Json(task.createdAt));
    member("updatedAt", Json(task.updatedAt));
    if (task.statusChangedAt) {
        member("statusChangedAt", Json(*task.statusChangedAt));
    }
    return Json(std::move(members));
}

void appendTaskJson(std::string& out, const Task& task) {
    // Written directly rather than through a Json tree: the device copy of a large bucket is written often,
    // and the tree's allocations cost several times the text itself.
    auto number = [&out](double value) { Json(value).dumpTo(out); };
    auto text = [&out](const std::optional<std::string>& value) {
        if (value) {
            appendJsonString(out, *value);
        } else {
            out += "null";
        }
    };
    // TimeMs passes through double for writing; read through isTime, such values lie within
    // ±8.64e15 and so convert exactly.
    auto time = [&](const std::optional<TimeMs>& value) {
        if (value) {
            number(static_cast<double>(*value));
        } else {
            out += "null";
        }
    };
    out += "{\"id\":";
    appendJsonString(out, task.id);
    out += ",\"title\":";
    appendJsonString(out, task.title);
    // The status and priority names are written between quotes unescaped; the fixed names hold no
    // character that would need escaping.
    out += ",\"status\":\"";
    out += statusName(task.status);
    out += "\",\"depth\":";
    number(task.depth);
    out += ",\"pos\":";
    number(task.pos);
    out += ",\"parentId\":";
    text(task.parentId);
    out += ",\"notes\":";
    text(task.notes);
    out += ",\"tags\":[";
    for (std::size_t i = 0; i < task.tags.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        appendJsonString(out, task.tags[i]);
    }
    out += "],\"priority\":";
    if (task.priority) {
        out.push_back('"');
        out += priorityName(*task.priority);
        out.push_back('"');
    } else {
        out += "null";
    }
    out += ",\"dueDate\":";
    time(task.dueDate);
    out += ",\"assignee\":";
    text(task.assignee);
    out += ",\"createdAt\":";
    number(static_cast<double>(task.createdAt));
    out += ",\"updatedAt\":";
    number(static_cast<double>(task.updatedAt));
    // Left out when absent, as in taskToJson; readTask reads a missing statusChangedAt back as
    // absent.
    if (task.statusChangedAt) {
        out += ",\"statusChangedAt\":";
        number(static_cast<double>(*task.statusChangedAt));
    }
    out.push_back('}');
}

// Sums the fixed punctuation in NAMES with a bound for each value. Status adds only its name
// because its quotes are already in NAMES; priority adds 2 for its own quotes; null counts
// NULL_SIZE, the length of "null". Each tag adds 1 for a comma, one more than written, which keeps
// the result a bound.
std::size_t taskJsonSizeBound(const Task& task) {
    // Every member name with its punctuation, as appendTaskJson writes them (statusChangedAt's apart).
    constexpr std::size_t NAMES =
        std::string_view(R"({"id":,"title":,"status":"","depth":,"pos":,"parentId":)"
                         R"(,"notes":,"tags":[],"priority":,"dueDate":,"assignee":)"
                         R"(,"createdAt":,"updatedAt":})")
            .size();
    constexpr std::size_t STATUS_CHANGED_AT = std::string_view(R"(,"statusChangedAt":)").size();
    constexpr std::size_t NULL_SIZE = 4;
    auto text = [](const std::optional<std::string>& value) {
        return value ? jsonStringSizeBound(*value) : NULL_SIZE;
    };
    auto time = [](const std::optional<TimeMs>& value) {
        return value ? jsonNumberSizeBound(static_cast<double>(*value)) : NULL_SIZE;
    };
    std::size_t size = NAMES + jsonStringSizeBound(task.id) + jsonStringSizeBound(task.title) +
                       statusName(task.status).size() + jsonNumberSizeBound(task.depth) +
                       jsonNumberSizeBound(task.pos) + text(task.parentId) + text(task.notes) +
                       (task.priority ? priorityName(*task.priority).size() + 2 : NULL_SIZE) +
                       time(task.dueDate) + text(task.assignee) +
                       jsonNumberSizeBound(static_cast<double>(task.createdAt)) +
                       jsonNumberSizeBound(static_cast<double>(task.updatedAt));
    for (const std::string& tag : task.tags) {
        size += jsonStringSizeBound(tag) + 1;
    }
    if (task.statusChangedAt) {
        size += STATUS_CHANGED_AT + jsonNumberSizeBound(static_cast<double>(*task.statusChangedAt));
    }
    return size;
}

std::size_t taskListJsonSizeBound(const TaskList& list) {
    // Two brackets plus one comma per task, one more than written, as with the tags.
    std::size_t size = 2 + list.size();
    for (const TaskPtr& task : list) {
        size += taskJsonSizeBound(*task);
    }
    return size;
}

// Errors stop at the first bad member. A member named twice is read twice, so the later value
// wins. Bit i of `seen` stands for TaskField i; the twelve fields fit in 16 bits. Fields allowed
// to be missing keep Task's defaults: no tags, no priority, due date or assignee.
ReadResult<Task> readTask(const Json& json) {
    if (!json.isObject()) {
        return {std::nullopt, "expected an object"};
    }
    Task task;
    bool hasId = false;
    bool hasCreatedAt = false;
    std::uint16_t seen = 0;
    // One pass over the members: a list of ten thousand tasks reads a hundred and forty thousand of them.
    for (const auto& [name, value] : json.asObject()) {
        if (name == "id") {
            // An empty id fails here, just as a missing id fails after the loop.
            if (!value.isString() || value.asString().empty()) {
                return {std::nullopt, fieldError("id", "expected a non-empty string")};
            }
            task.id = value.asString();
            hasId = true;
        } else if (name == "createdAt") {
            if (auto error = readTime("createdAt", value, task.createdAt)) {
                return {std::nullopt, std::move(*error)};
            }
            hasCreatedAt = true;
        } else if (auto field = parseTaskField(name)) {
            if (auto error = readTaskField(*field, value, task)) {
                return {std::nullopt, std::move(*error)};
            }
            seen |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(*field));
        }
        // Other members are not part of the record and are dropped.
    }
    // After the pass, id and createdAt are checked first, then each required field in enum order:
    // an object without "pos" fails with field "pos": missing, while one without "tags" reads with
    // no tags.
    if (!hasId) {
        return {std::nullopt, fieldError("id", "missing")};
    }
    if (!hasCreatedAt) {
        return {std::nullopt, fieldError("createdAt", "missing")};
    }
    for (int i = 0; i < TASK_FIELD_COUNT; ++i) {
        auto field = static_cast<TaskField>(i);
        if (!(seen & (1u << i)) && !mayBeMissing(field)) {
            return {std::nullopt, fieldError(taskFieldName(field), "missing")};
        }
    }
    return {std::move(task), {}};
}

Json taskListToJson(const TaskList& list) {
    Json::Array items;
    items.reserve(list.size());
    for (const auto& task : list) {
        items.push_back(taskToJson(*task));
    }
    return Json(std::move(items));
}

// Reserving the full bound before writing means the string never has to grow while the tasks are
// appended.
std::string taskListToJsonText(const TaskList& list) {
    std::string out;
    out.reserve(taskListJsonSizeBound(list));
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        appendTaskJson(out, *list[i]);
    }
    out.push_back(']');
    return out;
}

// Stops at the first bad task; the error carries its index ahead of the field error, e.g. task 3:
// field "depth": missing.
ReadResult<TaskList> readTaskList(const Json& json) {
    if (!json.isArray()) {
        return {std::nullopt, "expected an array of tasks"};
    }
    TaskList list;
    list.reserve(json.asArray().size());
    for (std::size_t i = 0; i < json.asArray().size(); ++i) {
        auto task = readTask(json.asArray()[i]);
        if (!task) {
            return {std::nullopt, "task " + std::to_string(i) + ": " + task.error};
        }
        list.push_back(makeTask(std::move(*task.value)));
    }
    return {std::move(list), {}};
}

ReadResult<TaskList> parseTaskList(std::string_view text) {
    // Element by element: the device copy of a large bucket is read on every open, before its first rows.
    TaskList list;
    std::string taskError;
    // The callback keeps returning true after a task error, so the whole text is still checked as
    // JSON.
    auto read = parseJsonArray(text, [&](Json& json, std::size_t index) {
        if (!taskError.empty()) {
            return true; // the rest is only checked as JSON: a text that is not JSON says so first
        }
        auto task = readTask(json);
        if (!task) {
            taskError = "task " + std::to_string(index) + ": " + task.error;
            // Drops the tasks already read, since an error answer carries no list.
            list.clear();
        } else {
            list.push_back(makeTask(std::move(*task.value)));
        }
        return true;
    });
    // Checked in this order: a JSON syntax error wins over a top level that is not an array, and
    // both win over an error in a task.
    if (!read.error.empty()) {
        return {std::nullopt, "not JSON: " + read.error};
    }
    if (!read.isArray) {
        return {std::nullopt, "expected an array of tasks"};
    }
    if (!taskError.empty()) {
        return {std::nullopt, std::move(taskError)};
    }
    return {std::move(list), {}};
}

} // namespace nubo
