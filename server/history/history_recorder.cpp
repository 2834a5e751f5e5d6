/*
 * Builds the ChangeRecord each change set stores: the touched ids, and for each touched task
 * either its whole previous record (null when it did not exist) or only the previous values of the
 * fields the change replaced. lastWhole_ holds, per task, the last change that kept a whole
 * record, and it decides which of the two forms a task gets. Entries that fall too far behind are
 * pruned as the map grows, and forget clears it all.
 */
#include "history/history_recorder.h"

#include "base/json.h"
#include "core/task_json.h"

#include <algorithm>
#include <string_view>

namespace nubo::server {

namespace {

// A field value outside the listed cases falls out of the switch and counts as changed, so it is
// kept rather than left out.
bool fieldDiffers(const Task& a, const Task& b, TaskField field) {
    switch (field) {
    case TaskField::Title:
        return a.title != b.title;
    case TaskField::Status:
        return a.status != b.status;
    case TaskField::Depth:
        return a.depth != b.depth;
    case TaskField::Pos:
        return a.pos != b.pos;
    case TaskField::ParentId:
        return a.parentId != b.parentId;
    case TaskField::Notes:
        return a.notes != b.notes;
    case TaskField::Priority:
        return a.priority != b.priority;
    case TaskField::DueDate:
        return a.dueDate != b.dueDate;
    case TaskField::Assignee:
        return a.assignee != b.assignee;
    case TaskField::Tags:
        return a.tags != b.tags;
    case TaskField::StatusChangedAt:
        return a.statusChangedAt != b.statusChangedAt;
    case TaskField::UpdatedAt:
        return a.updatedAt != b.updatedAt;
    }
    return true;
}

// Adds a comma unless only the opening bracket or brace is there, so `out` must start with exactly
// that one character.
void appendSeparated(std::string& out) {
    if (out.size() > 1) {
        out += ',';
    }
}

} // namespace

// Uses its own `first` flag instead of appendSeparated, because `out` already holds the task id
// and an opening brace, so its size cannot tell whether a field was written yet. The values
// written come from `before`, which is what an undo needs.
void appendChangedFields(std::string& out, const Task& before, const Task& after) {
    bool first = true;
    for (int i = 0; i < TASK_FIELD_COUNT; ++i) {
        const auto field = static_cast<TaskField>(i);
        if (!fieldDiffers(before, after, field)) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        appendJsonString(out, taskFieldName(field));
        out += ':';
        taskFieldToJson(before, field).dumpTo(out);
    }
}

ChangeRecord HistoryRecorder::record(const TaskList& before, const TaskList& after,
                                     const std::unordered_set<std::string>& touched, std::int64_t seq,
                                     TimeMs at, const ChangeAuthor& author) {
    ChangeRecord record;
    record.seq = seq;
    record.at = at;
    record.author = author;
    // The keys view the ids owned by `after`'s tasks, which outlive this call.
    std::unordered_map<std::string_view, const Task*> afterTouched;
    for (const auto& task : after) {
        if (touched.count(task->id) != 0) {
            afterTouched.emplace(task->id, task.get());
        }
    }
    std::string ids = "[";
    std::string wholes = "{";
    std::string fields = "{";
    std::unordered_set<std::string_view> found;
    for (const auto& task : before) {
        if (touched.count(task->id) == 0) {
            continue;
        }
        found.insert(task->id);
        auto now = afterTouched.find(task->id);
        auto last = lastWhole_.find(task->id);
        // Example: the whole record was kept at change 15000. Change 25000 (distance 10000) keeps
        // only the fields, and change 25001 (distance 10001) keeps the whole record again. A task
        // missing from `after`, that is deleted, always keeps its whole record.
        if (now != afterTouched.end() && last != lastWhole_.end() &&
            seq - last->second <= WHOLE_RECORD_SPACING) {
            appendSeparated(fields);
            appendJsonString(fields, task->id);
            fields += ":{";
            appendChangedFields(fields, *task, *now->second);
            fields += '}';
            continue;
        }
        // Deleted, or not kept whole for a while.
        appendSeparated(wholes);
        appendJsonString(wholes, task->id);
        wholes += ':';
        appendTaskJson(wholes, *task);
        lastWhole_[task->id] = seq;
    }
    // Touched ids absent from `before` are tasks this change made. Null records that they did not
    // exist, and this change counts as the one that made them.
    for (const auto& id : touched) {
        appendSeparated(ids);
        appendJsonString(ids, id);
        if (found.count(id) == 0) {
            appendSeparated(wholes);
            appendJsonString(wholes, id);
            wholes += ":null";
            lastWhole_[id] = seq;
        }
    }
    ids += ']';
    record.taskIds = std::move(ids);
    wholes += '}';
    record.before = std::move(wholes);
    // `fields` stays unset when no task kept only fields, rather than holding an empty object.
    if (fields.size() > 1) {
        fields += '}';
        record.fields = std::move(fields);
    }
    // An entry too old to matter is as good as none.
    if (lastWhole_.size() > pruneAt_) {
        std::erase_if(lastWhole_,
                      [seq](const auto& entry) { return seq - entry.second > WHOLE_RECORD_SPACING; });
        pruneAt_ = std::max<std::size_t>(pruneAt_, 2 * lastWhole_.size());
    }
    return record;
}

} // namespace nubo::server
