#pragma once

// Change sets: the difference between two task lists, as it travels between the members of a bucket.
// computeChanges derives one from a list before and after an edit; applyPatches applies a received one.
// Both are pure and run after every edit and on every received patch, so both stay linear in the list
// length and do almost nothing for the records two lists share.

#include "base/json.h"
#include "core/task.h"
#include "core/task_json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

enum class ChangeOp { Create, Update, Delete, Reorder };

/// "create", "update", "delete", "reorder".
std::string_view changeOpName(ChangeOp op);
std::optional<ChangeOp> parseChangeOp(std::string_view name);

/// Some fields of one task with their new values. Only the named fields of `values` mean anything.
struct TaskFields {
    Task values;
    std::uint16_t named = 0;

    bool has(TaskField field) const { return (named >> static_cast<unsigned>(field)) & 1u; }
    bool empty() const { return named == 0; }
    /// Names `field`, with its value taken from `source`.
    void take(TaskField field, const Task& source);
    /// Names `field`; its value is whatever `values` holds.
    void name(TaskField field) { named |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(field)); }
    void drop(TaskField field) { named &= static_cast<std::uint16_t>(~(1u << static_cast<unsigned>(field))); }
    /// Gives each named field of `target` the value held here; the others keep theirs.
    void applyTo(Task& target) const;
};

/// One entry of a change set. Which members mean something depends on `op`.
struct TaskChange {
    ChangeOp op = ChangeOp::Update;
    /// Create: the whole new task.
    TaskPtr task;
    /// Update and delete: the task concerned.
    std::string taskId;
    /// Update: the fields to set.
    TaskFields fields;
    /// Reorder: the list that replaces the whole list.
    TaskListPtr tasks;

    static TaskChange create(TaskPtr task);
    static TaskChange update(std::string taskId, TaskFields fields);
    static TaskChange remove(std::string taskId);
    static TaskChange reorder(TaskListPtr tasks);
};

using ChangeSet = std::vector<TaskChange>;

/// The changes that turn `before` into `after`: deletions first (in the order of `before`), then creations
/// and updates in the order of `after`. A task is examined only when its updatedAt or pos changed, so every
/// edit must stamp updatedAt; an update then carries each differing field and always updatedAt. Tags
/// compare as multisets. Never produces a reorder. Ids are expected to be unique within each list.
ChangeSet computeChanges(const TaskList& before, const TaskList& after);

/// Gives every record that differs between `before` and `after` an updatedAt newer than before's, so
/// computeChanges sees it even when two edits land within one millisecond of the same clock.
void stampChanged(const TaskList& before, TaskList& after);

/// `tasks` with `changes` applied in order, then stably sorted by pos. A create for an id already present,
/// and an update or delete for an unknown id, do nothing; an update sets the first task with that id, a
/// delete removes every one. Untouched records are shared with `tasks`.
TaskList applyPatches(const TaskList& tasks, const ChangeSet& changes);

// JSON form. Fields without a value are left out; empty values are written as null. An update that
// clears statusChangedAt writes it as null, since leaving it out would leave the old time with the peers.

Json taskFieldsToJson(const TaskFields& fields);
Json taskChangeToJson(const TaskChange& change);
Json changeSetToJson(const ChangeSet& changes);

/// Reads the fields of an update: an object whose members are task fields with values of their types.
/// `id`, `createdAt` and names that are not task fields are refused.
ReadResult<TaskFields> readTaskFields(const Json& json);
/// Reads one change; an op that is not one of the four is an error.
ReadResult<TaskChange> readTaskChange(const Json& json);

/// What reading a change set does with an op it does not know.
enum class UnknownOps {
    /// Leave the change out: a client applying what a newer peer sent.
    Skip,
    /// Refuse the whole set: the server checking what it will store.
    Reject,
};
/// Reads a change set; the error text names the change's index and what is wrong with it.
ReadResult<ChangeSet> readChangeSet(const Json& json, UnknownOps unknownOps);

} // namespace nubo
