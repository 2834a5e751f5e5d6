/*
 * Checks client JSON for a whole task or a partial update against per-field rules. Each check
 * returns the first problem as a message, or an empty string when everything passes. validateTask
 * requires every name in REQUIRED and then checks each field present, while validateFields accepts
 * only names in UPDATABLE and checks them with the same rules. In a full task, fields whose names
 * checkField does not know pass unchecked.
 */
#include "rooms/validation.h"

#include "core/task.h"
#include "core/tree.h"

#include <cmath>

namespace nubo::server {

namespace {

bool isTime(const Json& value) {
    // Accepts only finite whole numbers within the bound, so NaN, infinities and fractions fail;
    // e.g. 1.5 fails because trunc gives 1.
    return value.isNumber() && std::isfinite(value.asNumber()) &&
           std::trunc(value.asNumber()) == value.asNumber() && std::fabs(value.asNumber()) <= 8.64e15;
}

bool isText(const Json& value, std::size_t maxBytes) {
    // The limit is on the string's byte length, not its character count.
    return value.isString() && value.asString().size() <= maxBytes;
}

// One field's value, by name; empty when it is acceptable. Unknown names are not checked here.
std::string checkField(std::string_view name, const Json& value) {
    if (name == "id") {
        return value.isString() && isValidId(value.asString()) ? "" : "id must be a lowercase UUID";
    }
    if (name == "title") {
        return isText(value, MAX_TITLE_BYTES) ? "" : "title must be a text of at most 10 KiB";
    }
    if (name == "status") {
        return value.isString() && parseStatus(value.asString()) ? "" : "status must be a task status";
    }
    if (name == "depth") {
        // depth must be whole and within 0..MAX_DEPTH: 2.0 passes, while 2.5 and -1 fail.
        bool ok = value.isNumber() && std::trunc(value.asNumber()) == value.asNumber() &&
                  value.asNumber() >= 0 && value.asNumber() <= MAX_DEPTH;
        return ok ? "" : "depth must be a whole number from 0 to 1000";
    }
    if (name == "pos") {
        // Unlike depth, pos may be fractional; NaN and infinities fail because the magnitude
        // comparison is false for them.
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
        return value.isNull() || isText(value, MAX_NOTES_BYTES)
                   ? ""
                   : "notes must be null or a text of at most 256 KiB";
    }
    if (name == "tags") {
        // The count is checked before any tag, so an oversized list is refused without walking it;
        // the first bad tag ends the check.
        if (!value.isArray() || value.asArray().size() > MAX_TAGS) {
            return "tags must be a list of at most 100 texts";
        }
        for (const auto& tag : value.asArray()) {
            if (!isText(tag, MAX_TAG_BYTES)) {
                return "each tag must be a text of at most 100 bytes";
            }
        }
        return "";
    }
    if (name == "priority") {
        return value.isNull() || (value.isString() && parsePriority(value.asString()))
                   ? ""
                   : "priority must be null, "
                     "high, medium or low";
    }
    if (name == "dueDate") {
        return value.isNull() || isTime(value) ? "" : "dueDate must be null or a time in milliseconds";
    }
    if (name == "assignee") {
        return value.isNull() || isText(value, MAX_ASSIGNEE_BYTES) ? ""
                                                                   : "assignee must be null or a short text";
    }
    // Unlike dueDate and statusChangedAt, these two may not be null.
    if (name == "createdAt" || name == "updatedAt") {
        return isTime(value) ? "" : std::string(name) + " must be a time in milliseconds";
    }
    if (name == "statusChangedAt") {
        return value.isNull() || isTime(value) ? "" : "statusChangedAt must be a time in milliseconds";
    }
    return "";
}

constexpr std::string_view REQUIRED[] = {"id", "title", "status", "depth", "pos", "createdAt", "updatedAt"};
constexpr std::string_view UPDATABLE[] = {"title",    "status", "depth",           "pos",
                                          "parentId", "notes",  "priority",        "dueDate",
                                          "assignee", "tags",   "statusChangedAt", "updatedAt"};

} // namespace

std::string validateTask(const Json& task) {
    if (!task.isObject()) {
        return "a task must be an object";
    }
    for (auto name : REQUIRED) {
        // Presence is checked in REQUIRED's order before any value, so a missing id is reported
        // even if other fields are also invalid.
        if (!task.find(name)) {
            return "a task needs " + std::string(name);
        }
    }
    for (const auto& [name, value] : task.asObject()) {
        // Fields are checked in the object's own iteration order, and the first problem wins.
        if (auto problem = checkField(name, value); !problem.empty()) {
            return problem;
        }
    }
    return "";
}

std::string validateFields(const Json& fields) {
    // An empty object is refused, so an accepted update names at least one field.
    if (!fields.isObject() || fields.asObject().empty()) {
        return "fields must be a non-empty object";
    }
    for (const auto& [name, value] : fields.asObject()) {
        bool updatable = false;
        // id and createdAt are absent from UPDATABLE, so an update cannot change a task's id or
        // creation time.
        for (auto allowed : UPDATABLE) {
            updatable = updatable || allowed == name;
        }
        if (!updatable) {
            return "field " + name + " cannot be updated";
        }
        if (auto problem = checkField(name, value); !problem.empty()) {
            return problem;
        }
    }
    return "";
}

} // namespace nubo::server
