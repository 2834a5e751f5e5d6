/*
 * Turns the difference between two task lists into a change set of create, update, delete and
 * reorder operations, applies such a set to a list, and converts change sets to and from JSON.
 * computeChanges skips the head and tail the lists share by record identity and compares only the
 * stretch between. applyPatches builds a WorkingList that indexes just the ids the set names,
 * applies each change in order, then drops removed slots and restores pos order with a run-merging
 * stable sort. Reading validates each change and reports the first error with its position and
 * member; readChangeSet can also skip entries whose op it does not know.
 */
#include "sync/changes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace nubo {

namespace {

// Both changeOpName and parseChangeOp go through the index, so entry i must name the ChangeOp
// whose numeric value is i.
constexpr std::array<std::string_view, 4> OP_NAMES = {"create", "update", "delete", "reorder"};

// The fields an update compares, in the order it lists them; updatedAt always comes last.
constexpr std::array<TaskField, 11> COMPARED_FIELDS = {
    TaskField::Title,    TaskField::Status, TaskField::Depth,           TaskField::Pos,
    TaskField::ParentId, TaskField::Notes,  TaskField::Priority,        TaskField::DueDate,
    TaskField::Assignee, TaskField::Tags,   TaskField::StatusChangedAt,
};

// Tags compare as a multiset: order does not matter but repeats do, so ["a","a","b"] and
// ["a","b","b"] have the same size yet differ once sorted. The direct comparison first spares the
// copies and sorts when the order is unchanged.
bool sameTags(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a == b) {
        return true;
    }
    auto sortedA = a;
    auto sortedB = b;
    std::sort(sortedA.begin(), sortedA.end());
    std::sort(sortedB.begin(), sortedB.end());
    return sortedA == sortedB;
}

bool sameField(const Task& a, const Task& b, TaskField field) {
    switch (field) {
    case TaskField::Title:
        return a.title == b.title;
    case TaskField::Status:
        return a.status == b.status;
    case TaskField::Depth:
        return a.depth == b.depth;
    case TaskField::Pos:
        return a.pos == b.pos;
    case TaskField::ParentId:
        return a.parentId == b.parentId;
    case TaskField::Notes:
        return a.notes == b.notes;
    case TaskField::Priority:
        return a.priority == b.priority;
    case TaskField::DueDate:
        return a.dueDate == b.dueDate;
    case TaskField::Assignee:
        return a.assignee == b.assignee;
    case TaskField::Tags:
        return sameTags(a.tags, b.tags);
    case TaskField::StatusChangedAt:
        return a.statusChangedAt == b.statusChangedAt;
    case TaskField::UpdatedAt:
        return a.updatedAt == b.updatedAt;
    }
    // Reached only for a value outside the enumerators, which then counts as differing.
    return false;
}

// Paired with sameField: each TaskField has a case in both.
void copyField(Task& to, const Task& from, TaskField field) {
    switch (field) {
    case TaskField::Title:
        to.title = from.title;
        break;
    case TaskField::Status:
        to.status = from.status;
        break;
    case TaskField::Depth:
        to.depth = from.depth;
        break;
    case TaskField::Pos:
        to.pos = from.pos;
        break;
    case TaskField::ParentId:
        to.parentId = from.parentId;
        break;
    case TaskField::Notes:
        to.notes = from.notes;
        break;
    case TaskField::Priority:
        to.priority = from.priority;
        break;
    case TaskField::DueDate:
        to.dueDate = from.dueDate;
        break;
    case TaskField::Assignee:
        to.assignee = from.assignee;
        break;
    case TaskField::Tags:
        to.tags = from.tags;
        break;
    case TaskField::StatusChangedAt:
        to.statusChangedAt = from.statusChangedAt;
        break;
    case TaskField::UpdatedAt:
        to.updatedAt = from.updatedAt;
        break;
    }
}

// A cheap stand-in for an id's hash: its length and last eight bytes, where a UUID is random. Equal ids
// give equal fingerprints; unequal ones rarely collide, and a collision only costs an exact look-up.
std::uint64_t fingerprint(std::string_view id) {
    std::uint64_t tail = 0;
    std::size_t take = std::min<std::size_t>(id.size(), 8);
    // An id shorter than eight bytes fills only part of tail and the rest stays zero; an empty id
    // copies nothing. The bytes are read in machine order, which is fine because prints are
    // compared only with prints made in this process.
    std::memcpy(&tail, id.data() + id.size() - take, take);
    // The length in the top byte tells apart ids that share their last eight bytes but differ in
    // length. Forcing the low bit makes prints that differ only there collide, which is just
    // another harmless collision.
    return (tail ^ (static_cast<std::uint64_t>(id.size()) << 56)) | 1u; // never 0, which marks a free slot
}

// A set of fingerprints in one flat table: probing it costs no allocation and no full hash of the id.
class FingerprintSet {
public:
    // The capacity is the smallest power of two that is at least 16 and at least twice count: for
    // 20 ids, 16 and 32 are below 40, so 64 slots and mask 63. At most one print is inserted per
    // change, so the table stays at most half full and every probe meets a free slot.
    explicit FingerprintSet(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    void insert(std::uint64_t print) {
        // Linear probing; a print already present is not stored twice.
        for (std::size_t at = start(print);; at = (at + 1) & mask_) {
            if (slots_[at] == print) {
                return;
            }
            if (slots_[at] == 0) {
                slots_[at] = print;
                return;
            }
        }
    }

    bool contains(std::uint64_t print) const {
        // Nothing is ever removed, so no gap can lie between a print's start slot and where it was
        // stored, and the first free slot proves absence.
        for (std::size_t at = start(print);; at = (at + 1) & mask_) {
            if (slots_[at] == print) {
                return true;
            }
            if (slots_[at] == 0) {
                return false;
            }
        }
    }

private:
    std::size_t start(std::uint64_t print) const {
        // The multiplication spreads the print's bits upward; bits from 32 up, masked, give the
        // start slot, so prints differing only in low bits still start apart.
        return static_cast<std::size_t>((print * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// The working list of applyPatches, with the slots of just the ids the change set names. Finding them takes
// one pass over the list whatever the number of changes, and indexing only those ids keeps a large patch
// linear without building an index of the whole list. Removed slots hold null until the end, so slot
// numbers stay valid. The keys point into the change set, which outlives the working list.
class WorkingList {
public:
    // The set is sized by the number of changes, an upper bound on the ids watched.
    WorkingList(const TaskList& tasks, const ChangeSet& changes) : list_(tasks), prints_(changes.size()) {
        for (const auto& change : changes) {
            switch (change.op) {
            case ChangeOp::Create:
                if (change.task) {
                    // Watching a create's id lets a later create of the same id, or one the list
                    // already holds, be noticed.
                    watch(change.task->id);
                }
                break;
            case ChangeOp::Update:
            case ChangeOp::Delete:
                watch(change.taskId);
                break;
            case ChangeOp::Reorder:
                break;
            }
        }
        // Runs after every id is watched, so one pass finds all of them.
        scan();
    }

    /// The slot of the first live task with `id`; every id the change set names is watched.
    std::optional<std::size_t> findFirst(std::string_view id) const {
        // scan pushes slots in ascending order and append adds beyond the end, so front() is the
        // lowest slot. When the list holds an id more than once, an update touches only that first
        // copy, while removeAll clears every copy.
        auto it = slots_.find(id);
        if (it == slots_.end() || it->second.empty()) {
            return std::nullopt;
        }
        return it->second.front();
    }

    const Task& at(std::size_t slot) const { return *list_[slot]; }

    void replace(std::size_t slot, TaskPtr task) { list_[slot] = std::move(task); }

    void removeAll(std::string_view id) {
        auto it = slots_.find(id);
        if (it == slots_.end()) {
            return;
        }
        // removed_ is set only when a slot was actually nulled, so finish skips its erase pass
        // when deletes named absent ids.
        for (std::uint32_t slot : it->second) {
            list_[slot] = nullptr;
            removed_ = true;
        }
        it->second.clear();
    }

    /// Appends a task whose id the change set names and the list does not hold.
    void append(TaskPtr task) {
        // The key already exists from watch, so no new key is made here, and the new slot lies
        // past every scanned one, keeping the vector ascending.
        slots_[task->id].push_back(static_cast<std::uint32_t>(list_.size()));
        list_.push_back(std::move(task));
    }

    void reset(const TaskList& tasks) {
        // A reorder replaces the whole working list: creates, updates and deletes applied before
        // it survive only if its list holds them. Keys stay; slots are rebuilt from the new list,
        // and the old nulls are gone with it.
        list_ = tasks;
        removed_ = false;
        for (auto& entry : slots_) {
            entry.second.clear();
        }
        scan();
    }

    // Rvalue-qualified because it moves the list out; it is called once, after the last change.
    TaskList finish() && {
        if (removed_) {
            std::erase(list_, nullptr);
        }
        return std::move(list_);
    }

private:
    void watch(std::string_view id) {
        slots_.try_emplace(id);
        prints_.insert(fingerprint(id));
    }

    void scan() {
        for (std::size_t i = 0; i < list_.size(); ++i) {
            const std::string& id = list_[i]->id;
            // A fingerprint hit still needs the exact look-up below, since unequal ids can share a
            // print.
            if (!prints_.contains(fingerprint(id))) {
                continue;
            }
            auto it = slots_.find(id);
            if (it != slots_.end()) {
                it->second.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }

    TaskList list_;
    FingerprintSet prints_;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> slots_;
    bool removed_ = false;
};

// Strict less-than, so equal positions count as in order and keep their relative order in the
// sorts below.
bool posLess(const TaskPtr& a, const TaskPtr& b) {
    return a->pos < b->pos;
}

// Stably merges the sorted ranges [lo, mid) and [mid, hi), moving only the shorter one aside.
void mergeRuns(TaskList::iterator lo, TaskList::iterator mid, TaskList::iterator hi) {
    // Whichever run is shorter is moved aside. Example: runs of 2 and 5 tasks copy the 2 left ones
    // out and fill forward from lo.
    if (mid - lo <= hi - mid) {
        TaskList aside(std::make_move_iterator(lo), std::make_move_iterator(mid));
        auto left = aside.begin();
        auto right = mid;
        auto out = lo;
        // Once the aside copy is used up, the right tasks still unmerged are already in their
        // final places.
        while (left != aside.end()) {
            // Ties take the left task first.
            if (right != hi && posLess(*right, *left)) {
                *out++ = std::move(*right++);
            } else {
                *out++ = std::move(*left++);
            }
        }
        return;
    }
    // The right run is shorter, so it goes aside and the output fills backward from hi.
    TaskList aside(std::make_move_iterator(mid), std::make_move_iterator(hi));
    auto left = mid;
    auto right = aside.end();
    auto out = hi;
    // Once the right copy is used up, the left tasks still unmerged already sit in their final
    // places.
    while (right != aside.begin()) {
        // Filling from the back, ties take the right task first so that the left one ends up before it.
        if (left != lo && posLess(*(right - 1), *(left - 1))) {
            *--out = std::move(*--left);
        } else {
            *--out = std::move(*--right);
        }
    }
}

// A stable sort by pos that costs one pass when the list is already in order and little more when a few
// tasks moved: it merges the list's ascending runs, and each merge skips the ends already in place.
void sortByPos(TaskList& list) {
    // A run starts wherever pos drops. Example: positions 1,3,2,4,0 give starts 0,2,4.
    std::vector<std::size_t> runStarts;
    runStarts.push_back(0);
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (posLess(list[i], list[i - 1])) {
            runStarts.push_back(i);
        }
    }
    // A single run, including the empty list, is already sorted.
    if (runStarts.size() == 1) {
        return;
    }
    // The list's size closes the last run.
    runStarts.push_back(list.size());
    // Each pass merges neighbouring pairs of runs and carries an odd last run over unchanged. With
    // starts 0,2,4,5 the first pass leaves 0,4,5 and the second leaves 0,5.
    while (runStarts.size() > 2) {
        std::vector<std::size_t> merged;
        merged.reserve(runStarts.size() / 2 + 2);
        std::size_t r = 0;
        for (; r + 2 < runStarts.size(); r += 2) {
            auto lo = list.begin() + static_cast<std::ptrdiff_t>(runStarts[r]);
            auto mid = list.begin() + static_cast<std::ptrdiff_t>(runStarts[r + 1]);
            auto hi = list.begin() + static_cast<std::ptrdiff_t>(runStarts[r + 2]);
            // Left tasks not after the right run's first stay put, and so do right tasks not before the
            // left run's last.
            mergeRuns(std::upper_bound(lo, mid, *mid, posLess), mid,
                      std::lower_bound(mid, hi, *(mid - 1), posLess));
            merged.push_back(runStarts[r]);
        }
        for (; r < runStarts.size(); ++r) {
            merged.push_back(runStarts[r]);
        }
        runStarts = std::move(merged);
    }
}

} // namespace

std::string_view changeOpName(ChangeOp op) {
    return OP_NAMES[static_cast<std::size_t>(op)];
}

// Exact, case-sensitive match on the four names; any other name gives nothing, which readChangeSet
// relies on to skip unknown ops.
std::optional<ChangeOp> parseChangeOp(std::string_view name) {
    for (std::size_t i = 0; i < OP_NAMES.size(); ++i) {
        if (OP_NAMES[i] == name) {
            return static_cast<ChangeOp>(i);
        }
    }
    return std::nullopt;
}

// Copies the value and marks the field as named, so applyTo and the JSON writer include it.
void TaskFields::take(TaskField field, const Task& source) {
    copyField(values, source, field);
    name(field);
}

// Only named fields are copied, in enum order; the rest of target keeps its values.
void TaskFields::applyTo(Task& target) const {
    for (int i = 0; i < TASK_FIELD_COUNT; ++i) {
        auto field = static_cast<TaskField>(i);
        if (has(field)) {
            copyField(target, values, field);
        }
    }
}

// Each factory sets only the members its op uses; the others stay default.
TaskChange TaskChange::create(TaskPtr task) {
    TaskChange change;
    change.op = ChangeOp::Create;
    change.task = std::move(task);
    return change;
}

TaskChange TaskChange::update(std::string taskId, TaskFields fields) {
    TaskChange change;
    change.op = ChangeOp::Update;
    change.taskId = std::move(taskId);
    change.fields = std::move(fields);
    return change;
}

TaskChange TaskChange::remove(std::string taskId) {
    TaskChange change;
    change.op = ChangeOp::Delete;
    change.taskId = std::move(taskId);
    return change;
}

TaskChange TaskChange::reorder(TaskListPtr tasks) {
    TaskChange change;
    change.op = ChangeOp::Reorder;
    change.tasks = std::move(tasks);
    return change;
}

// computeChanges treats a record whose updatedAt and pos both match its old one as unchanged, so
// an edit that kept them would produce no update. Such a record gets updatedAt one past the old
// value: a title edit leaving updatedAt at 500 becomes 501. New tasks and identical records are
// left alone, and one whose pos changed is already seen as changed.
void stampChanged(const TaskList& before, TaskList& after) {
    std::unordered_map<std::string_view, const TaskPtr*> old;
    for (const auto& task : before) {
        // emplace keeps the first record when before repeats an id.
        old.emplace(task->id, &task);
    }
    for (auto& task : after) {
        auto found = old.find(task->id);
        if (found == old.end() || *found->second == task) {
            continue;
        }
        const Task& previous = **found->second;
        if (task->updatedAt <= previous.updatedAt && task->pos == previous.pos) {
            Task stamped = *task;
            stamped.updatedAt = previous.updatedAt + 1;
            task = makeTask(std::move(stamped));
        }
    }
}

ChangeSet computeChanges(const TaskList& before, const TaskList& after) {
    // Lists that come from one another share most records in the same places: skip the shared head and
    // tail by identity, so only the stretch in between is indexed. With unique ids a record in the head
    // or tail cannot appear in that stretch, so the result is the same as indexing everything.
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    std::size_t beforeEnd = before.size();
    std::size_t afterEnd = after.size();
    while (beforeEnd > head && afterEnd > head && before[beforeEnd - 1] == after[afterEnd - 1]) {
        --beforeEnd;
        --afterEnd;
    }

    ChangeSet changes;
    // Both stretches are empty: the lists hold the very same records in the same order.
    if (head == beforeEnd && head == afterEnd) {
        return changes;
    }

    std::unordered_map<std::string_view, const Task*> beforeById;
    beforeById.reserve(beforeEnd - head);
    for (std::size_t i = head; i < beforeEnd; ++i) {
        // insert_or_assign keeps the last record when the stretch repeats an id.
        beforeById.insert_or_assign(before[i]->id, before[i].get());
    }
    std::unordered_set<std::string_view> afterIds;
    afterIds.reserve(afterEnd - head);
    for (std::size_t i = head; i < afterEnd; ++i) {
        afterIds.insert(after[i]->id);
    }

    // Deletes come first in the set, in the order of before, ahead of creates and updates.
    for (std::size_t i = head; i < beforeEnd; ++i) {
        if (!afterIds.contains(before[i]->id)) {
            changes.push_back(TaskChange::remove(before[i]->id));
        }
    }

    for (std::size_t i = head; i < afterEnd; ++i) {
        const Task& now = *after[i];
        auto found = beforeById.find(now.id);
        if (found == beforeById.end()) {
            changes.push_back(TaskChange::create(after[i]));
            continue;
        }
        const Task& was = *found->second;
        // Same record object, or same updatedAt and pos: treated as unchanged without comparing
        // fields. A move within the list that keeps pos therefore yields no change, since order is
        // carried by pos.
        if (&was == &now || (was.updatedAt == now.updatedAt && was.pos == now.pos)) {
            continue;
        }
        TaskFields fields;
        for (TaskField field : COMPARED_FIELDS) {
            if (!sameField(was, now, field)) {
                fields.take(field, now);
            }
        }
        // updatedAt is always sent, so an update may name that field alone.
        fields.take(TaskField::UpdatedAt, now);
        changes.push_back(TaskChange::update(now.id, std::move(fields)));
    }
    return changes;
}

// Changes apply in order. A create of an id already present, an update of an absent id and a
// delete of an absent id do nothing. The stable final sort keeps equal positions in working order,
// with created tasks after the ones that were there.
TaskList applyPatches(const TaskList& tasks, const ChangeSet& changes) {
    WorkingList work(tasks, changes);
    for (const auto& change : changes) {
        switch (change.op) {
        case ChangeOp::Create:
            if (change.task && !work.findFirst(change.task->id)) {
                work.append(change.task);
            }
            break;
        case ChangeOp::Update:
            if (auto slot = work.findFirst(change.taskId)) {
                Task updated = work.at(*slot);
                change.fields.applyTo(updated);
                work.replace(*slot, makeTask(std::move(updated)));
            }
            break;
        case ChangeOp::Delete:
            work.removeAll(change.taskId);
            break;
        case ChangeOp::Reorder:
            if (change.tasks) {
                work.reset(*change.tasks);
            }
            break;
        }
    }
    TaskList result = std::move(work).finish();
    sortByPos(result);
    return result;
}

Json taskFieldsToJson(const TaskFields& fields) {
    Json out = Json::object();
    for (int i = 0; i < TASK_FIELD_COUNT; ++i) {
        auto field = static_cast<TaskField>(i);
        // Named fields only, in enum order; emplace_back keeps that order in the object.
        if (fields.has(field)) {
            out.asObject().emplace_back(std::string(taskFieldName(field)),
                                        taskFieldToJson(fields.values, field));
        }
    }
    return out;
}

Json taskChangeToJson(const TaskChange& change) {
    Json out = Json::object();
    out.set("op", Json(changeOpName(change.op)));
    switch (change.op) {
    case ChangeOp::Create:
        // A create with no task writes null, and a reorder with no list writes an empty array, so
        // each op always has its member.
        out.set("task", change.task ? taskToJson(*change.task) : Json());
        break;
    case ChangeOp::Update:
        out.set("taskId", Json(change.taskId));
        out.set("fields", taskFieldsToJson(change.fields));
        break;
    case ChangeOp::Delete:
        out.set("taskId", Json(change.taskId));
        break;
    case ChangeOp::Reorder:
        out.set("tasks", change.tasks ? taskListToJson(*change.tasks) : Json::array());
        break;
    }
    return out;
}

Json changeSetToJson(const ChangeSet& changes) {
    Json::Array items;
    items.reserve(changes.size());
    for (const auto& change : changes) {
        items.push_back(taskChangeToJson(change));
    }
    return Json(std::move(items));
}

namespace {

// Formats, for example, field "taskId": missing.
std::string memberError(std::string_view name, std::string_view problem) {
    std::string out = "field \"";
    out += name;
    out += "\": ";
    out += problem;
    return out;
}

template <typename T> ReadResult<T> failure(std::string error) {
    return {std::nullopt, std::move(error)};
}

// Returns the error, or nothing after storing the id; into is written only on success.
std::optional<std::string> readTaskId(const Json& json, std::string& into) {
    const Json* id = json.find("taskId");
    if (!id) {
        return memberError("taskId", "missing");
    }
    if (!id->isString() || id->asString().empty()) {
        return memberError("taskId", "expected a non-empty string");
    }
    into = id->asString();
    return std::nullopt;
}

} // namespace

ReadResult<TaskFields> readTaskFields(const Json& json) {
    if (!json.isObject()) {
        return failure<TaskFields>("expected an object");
    }
    TaskFields fields;
    for (const auto& [name, value] : json.asObject()) {
        // id and createdAt are rejected before the name is looked up, so they get their own
        // message. The first bad member ends the read; an empty object gives fields with none
        // named.
        if (name == "id" || name == "createdAt") {
            return failure<TaskFields>(memberError(name, "cannot be changed"));
        }
        auto field = parseTaskField(name);
        if (!field) {
            return failure<TaskFields>(memberError(name, "not a task field"));
        }
        if (auto error = readTaskField(*field, value, fields.values)) {
            return failure<TaskFields>(std::move(*error));
        }
        // A repeated member reads into the same value again, so its last occurrence wins.
        fields.name(*field);
    }
    return {std::move(fields), {}};
}

ReadResult<TaskChange> readTaskChange(const Json& json) {
    if (!json.isObject()) {
        return failure<TaskChange>("expected an object");
    }
    // The op is checked before anything else; members the op does not use are ignored.
    const Json* opName = json.find("op");
    if (!opName) {
        return failure<TaskChange>(memberError("op", "missing"));
    }
    if (!opName->isString()) {
        return failure<TaskChange>(memberError("op", "expected a string"));
    }
    auto op = parseChangeOp(opName->asString());
    if (!op) {
        return failure<TaskChange>(memberError("op", "unknown op \"" + opName->asString() + "\""));
    }
    TaskChange change;
    change.op = *op;
    switch (*op) {
    case ChangeOp::Create: {
        const Json* task = json.find("task");
        if (!task) {
            return failure<TaskChange>(memberError("task", "missing"));
        }
        auto read = readTask(*task);
        if (!read) {
            // Nested errors are prefixed with the member they came from, such as "task: ...".
            return failure<TaskChange>("task: " + read.error);
        }
        change.task = makeTask(std::move(*read.value));
        break;
    }
    case ChangeOp::Update: {
        if (auto error = readTaskId(json, change.taskId)) {
            return failure<TaskChange>(std::move(*error));
        }
        const Json* fields = json.find("fields");
        if (!fields) {
            return failure<TaskChange>(memberError("fields", "missing"));
        }
        auto read = readTaskFields(*fields);
        if (!read) {
            return failure<TaskChange>("fields: " + read.error);
        }
        change.fields = std::move(*read.value);
        break;
    }
    case ChangeOp::Delete:
        if (auto error = readTaskId(json, change.taskId)) {
            return failure<TaskChange>(std::move(*error));
        }
        break;
    case ChangeOp::Reorder: {
        const Json* tasks = json.find("tasks");
        if (!tasks) {
            return failure<TaskChange>(memberError("tasks", "missing"));
        }
        auto read = readTaskList(*tasks);
        if (!read) {
            return failure<TaskChange>("tasks: " + read.error);
        }
        change.tasks = makeList(std::move(*read.value));
        break;
    }
    }
    return {std::move(change), {}};
}

ReadResult<ChangeSet> readChangeSet(const Json& json, UnknownOps unknownOps) {
    if (!json.isArray()) {
        return failure<ChangeSet>("expected an array of changes");
    }
    ChangeSet changes;
    changes.reserve(json.asArray().size());
    for (std::size_t i = 0; i < json.asArray().size(); ++i) {
        const Json& item = json.asArray()[i];
        // Only an op that is a string naming no known operation is skipped; a missing or
        // non-string op still fails in readTaskChange.
        if (unknownOps == UnknownOps::Skip) {
            const Json* op = item.find("op");
            if (op && op->isString() && !parseChangeOp(op->asString())) {
                continue;
            }
        }
        auto change = readTaskChange(item);
        if (!change) {
            // The reported number is the position in the input array, counting skipped entries.
            return failure<ChangeSet>("change " + std::to_string(i) + ": " + change.error);
        }
        changes.push_back(std::move(*change.value));
    }
    return {std::move(changes), {}};
}

} // namespace nubo
