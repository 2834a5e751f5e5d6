/*
 * Validates the JSON messages clients send to the room against RoomLimits. It returns an empty
 * text when a message is acceptable and otherwise one readable problem. checkClientMessage
 * dispatches on type; patches go through checkChanges, which checks each change's op and hands
 * creates to checkTask and updates to checkFields. Both of those check values one field at a time
 * with checkField. Only the first problem found is reported, prefixed with the index of the change
 * or task it came from.
 */
#include "sync/room_limits.h"

#include "core/task.h"
#include "core/tree.h"

#include <cmath>

namespace nubo {

namespace {

// Accepts finite whole numbers of magnitude at most 8.64e15; 1.5, NaN and infinity fail.
bool isTime(const Json& value) {
    return value.isNumber() && std::isfinite(value.asNumber()) &&
           std::trunc(value.asNumber()) == value.asNumber() && std::fabs(value.asNumber()) <= 8.64e15;
}

bool isText(const Json& value, std::size_t maxBytes) {
    // The limit counts bytes of the string as stored, not characters.
    return value.isString() && value.asString().size() <= maxBytes;
}

/// "1 MiB", "10 KiB", or "100 bytes" for a size that is not whole kibibytes.
std::string sizeText(std::size_t bytes) {
    // 1048576 gives "1 MiB", 10240 gives "10 KiB" and 1500 gives "1500 bytes".
    if (bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " bytes";
}

const std::string* stringMember(const Json& object, std::string_view key) {
    const Json* value = object.find(key);
    // The pointer refers into object, and it is null both when the key is absent and when its
    // value is not a string.
    return value && value->isString() ? &value->asString() : nullptr;
}

// One field's value, by name; empty when it is acceptable. Unknown names are not checked here.
std::string checkField(std::string_view name, const Json& value, const RoomLimits& limits) {
    if (name == "id") {
        return value.isString() && isValidId(value.asString()) ? "" : "id must be a lowercase UUID";
    }
    if (name == "title") {
        return isText(value, limits.maxTitleBytes)
                   ? ""
                   : "title must be a text of at most " + sizeText(limits.maxTitleBytes);
    }
    if (name == "status") {
        return value.isString() && parseStatus(value.asString()) ? "" : "status must be a task status";
    }
    if (name == "depth") {
        // The value must be a whole number within 0..maxDepth; 2.5 and -1 both fail.
        bool ok = value.isNumber() && std::trunc(value.asNumber()) == value.asNumber() &&
                  value.asNumber() >= 0 && value.asNumber() <= limits.maxDepth;
        return ok ? "" : "depth must be a whole number from 0 to " + std::to_string(limits.maxDepth);
    }
    if (name == "pos") {
        return value.isNumber() && std::fabs(value.asNumber()) <= MAX_POS
                   ? ""
                   : "pos must be a number from -1e12 to 1e12";
    }
    if (name == "parentId") {
        return value.isNull() || (value.isString() && isValidId(value.asString()))
                   ? ""
                   : "parentId must be null or an id";
    }
    if (name == "notes") {
        return value.isNull() || isText(value, limits.maxNotesBytes)
                   ? ""
                   : "notes must be null or a text of at most " + sizeText(limits.maxNotesBytes);
    }
    if (name == "tags") {
        // The count is checked before any tag, so an over-long list reports that even when its
        // tags are also bad; otherwise the first bad tag ends the check.
        if (!value.isArray() || value.asArray().size() > limits.maxTags) {
            return "tags must be a list of at most " + std::to_string(limits.maxTags) + " texts";
        }
        for (const auto& tag : value.asArray()) {
            if (!isText(tag, limits.maxTagBytes)) {
                return "each tag must be a text of at most " + sizeText(limits.maxTagBytes);
            }
        }
        return "";
    }
    if (name == "priority") {
        return value.isNull() || (value.isString() && parsePriority(value.asString()))
                   ? ""
                   : "priority must be null, high, medium or low";
    }
    if (name == "dueDate") {
        return value.isNull() || isTime(value) ? "" : "dueDate must be null or a time in milliseconds";
    }
    if (name == "assignee") {
        return value.isNull() || isText(value, limits.maxAssigneeBytes)
                   ? ""
                   : "assignee must be null or a short text";
    }
    // Unlike statusChangedAt, these two times may not be null.
    if (name == "createdAt" || name == "updatedAt") {
        return isTime(value) ? "" : std::string(name) + " must be a time in milliseconds";
    }
    if (name == "statusChangedAt") {
        return value.isNull() || isTime(value) ? "" : "statusChangedAt must be a time in milliseconds";
    }
    // Names not listed here pass, so checkTask lets extra fields through unchecked; checkFields
    // turns them away through UPDATABLE first.
    return "";
}

// REQUIRED is checked for presence only; checkTask checks the values together with the other
// fields. id and createdAt are absent from UPDATABLE, so updates cannot change them.
constexpr std::string_view REQUIRED[] = {"id", "title", "status", "depth", "pos", "createdAt", "updatedAt"};
constexpr std::string_view UPDATABLE[] = {"title",    "status", "depth",           "pos",
                                          "parentId", "notes",  "priority",        "dueDate",
                                          "assignee", "tags",   "statusChangedAt", "updatedAt"};

std::string tooMany(std::string_view what, const RoomLimits& limits) {
    // The same maxChanges limit bounds both patch changes and createBatch tasks.
    return "too many " + std::string(what) + " in one message (limit " + std::to_string(limits.maxChanges) +
           ")";
}

std::string checkChanges(const Json* changes, const RoomLimits& limits) {
    if (changes == nullptr) {
        return "a patch needs changes";
    }
    if (!changes->isArray() || changes->asArray().empty()) {
        return "a patch needs a non-empty list of changes";
    }
    // More than maxChanges entries is rejected before any entry is looked at.
    if (changes->asArray().size() > limits.maxChanges) {
        return tooMany("changes", limits);
    }
    std::size_t index = 0;
    for (const Json& change : changes->asArray()) {
        // Indexes start at 0: if the second change lacks op, the result is "change 1: a change
        // needs an op".
        std::string where = "change " + std::to_string(index++) + ": ";
        const std::string* op = change.isObject() ? stringMember(change, "op") : nullptr;
        if (!op) {
            return where + "a change needs an op";
        }
        std::string problem;
        if (*op == "create") {
            const Json* task = change.find("task");
            problem = task ? checkTask(*task, limits) : "a create needs a task";
        } else if (*op == "update" || *op == "delete") {
            const std::string* taskId = stringMember(change, "taskId");
            if (!taskId || !isValidId(*taskId)) {
                problem = "taskId must be a lowercase UUID";
            } else if (*op == "update") {
                const Json* fields = change.find("fields");
                problem = fields ? checkFields(*fields, limits) : "an update needs fields";
            }
        } else if (*op == "reorder") {
            // Clients never send it, and it would let one message replace the whole bucket.
            problem = "reorder is not accepted; send creates, updates and deletes";
        } else {
            problem = "unknown op \"" + *op + "\"";
        }
        if (!problem.empty()) {
            return where + problem;
        }
    }
    return {};
}

} // namespace

bool isValidId(std::string_view id) {
    // The id must be 36 characters, with hyphens at offsets 8, 13, 18 and 23 and lowercase hex
    // digits elsewhere, so an uppercase hex digit or a missing hyphen fails.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string checkTask(const Json& task, const RoomLimits& limits) {
    if (!task.isObject()) {
        return "a task must be an object";
    }
    // Missing required fields are reported before any bad value, in REQUIRED's order.
    for (auto name : REQUIRED) {
        if (!task.find(name)) {
            return "a task needs " + std::string(name);
        }
    }
    // Every present field is checked, required or not; the first problem in the object's iteration
    // order is returned.
    for (const auto& [name, value] : task.asObject()) {
        if (auto problem = checkField(name, value, limits); !problem.empty()) {
            return problem;
        }
    }
    return "";
}

std::string checkFields(const Json& fields, const RoomLimits& limits) {
    // An empty object fails, so an update must change at least one field.
    if (!fields.isObject() || fields.asObject().empty()) {
        return "fields must be a non-empty object";
    }
    for (const auto& [name, value] : fields.asObject()) {
        bool updatable = false;
        for (auto allowed : UPDATABLE) {
            updatable = updatable || allowed == name;
        }
        // A name outside UPDATABLE is rejected before its value is looked at; for example, fields
        // {"id": ...} gives "field id cannot be updated".
        if (!updatable) {
            return "field " + name + " cannot be updated";
        }
        if (auto problem = checkField(name, value, limits); !problem.empty()) {
            return problem;
        }
    }
    return "";
}

// With a maxMessageBytes of 1048576, this reads "message too large (limit 1 MiB)".
std::string messageTooLarge(const RoomLimits& limits) {
    return "message too large (limit " + sizeText(limits.maxMessageBytes) + ")";
}

std::string checkClientMessage(const Json& message, const RoomLimits& limits) {
    const std::string* type = message.isObject() ? stringMember(message, "type") : nullptr;
    if (!type) {
        return "a message needs a type";
    }
    if (*type == "patch") {
        return checkChanges(message.find("changes"), limits);
    }
    if (*type == "updateField") {
        const std::string* taskId = stringMember(message, "taskId");
        if (!taskId || !isValidId(*taskId)) {
            return "taskId must be a lowercase UUID";
        }
        const Json* fields = message.find("fields");
        return fields ? checkFields(*fields, limits) : "updateField needs fields";
    }
    if (*type == "createBatch") {
        const Json* tasks = message.find("tasks");
        if (!tasks || !tasks->isArray()) {
            return "createBatch needs a list of tasks";
        }
        if (tasks->asArray().size() > limits.maxChanges) {
            return tooMany("tasks", limits);
        }
        // The index is advanced after the check, so the first task is reported as "task 0: ...".
        std::size_t index = 0;
        for (const Json& task : tasks->asArray()) {
            if (auto problem = checkTask(task, limits); !problem.empty()) {
                return "task " + std::to_string(index) + ": " + problem;
            }
            ++index;
        }
        return {};
    }
    if (*type == "loadOlder") {
        const Json* cursor = message.find("cursor");
        const Json* limit = message.find("limit");
        // Only the types are checked; the cursor and limit may be any number, including negative
        // or fractional ones.
        return cursor && cursor->isNumber() && limit && limit->isNumber()
                   ? ""
                   : "loadOlder needs a numeric cursor and limit";
    }
    if (*type == "next") {
        // next carries nothing to check beyond its type.
        return {};
    }
    // Any other type is rejected by name, for example "unknown message type \"sync\"".
    return "unknown message type \"" + *type + "\"";
}

} // namespace nubo
