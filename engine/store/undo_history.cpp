#include "store/undo_history.h"

#include "core/tree.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace nubo {

UndoStep diffLists(const TaskList& before, const TaskList& after) {
    UndoStep step;
    // Edits touch a few neighbouring rows, so the lists share a long head and tail of the very same
    // records; only the window between needs looking up by id.
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    std::unordered_map<std::string_view, std::size_t> removed;
    for (std::size_t i = head; i < before.size() - tail; ++i) {
        removed.emplace(before[i]->id, i);
    }
    for (std::size_t i = head; i < after.size() - tail; ++i) {
        const TaskPtr& record = after[i];
        auto found = removed.find(record->id);
        if (found == removed.end()) {
            step.entries.push_back({nullptr, record, 0, i});
            continue;
        }
        if (before[found->second] != record) {
            step.entries.push_back({before[found->second], record, found->second, i});
        }
        removed.erase(found);
    }
    for (std::size_t i = head; i < before.size() - tail; ++i) {
        if (removed.contains(before[i]->id)) {
            step.entries.push_back({before[i], nullptr, i, 0});
        }
    }
    return step;
}

namespace {

// The step's fields that nobody changed since are taken from `target`; the others keep their current
// values. Nothing when no field could be taken.
std::optional<Task> mergeFields(const Task& current, const Task& source, const Task& target, TimeMs now) {
    Task merged = current;
    bool changed = false;
    auto take = [&](auto member) {
        if (source.*member != target.*member && current.*member == source.*member) {
            merged.*member = target.*member;
            changed = true;
        }
    };
    take(&Task::title);
    take(&Task::status);
    take(&Task::depth);
    take(&Task::pos);
    take(&Task::parentId);
    take(&Task::notes);
    take(&Task::tags);
    take(&Task::priority);
    take(&Task::dueDate);
    take(&Task::assignee);
    take(&Task::statusChangedAt);
    if (!changed) {
        return std::nullopt;
    }
    merged.updatedAt = now;
    return merged;
}

// Positions must increase strictly; a restored task may share its position with one another member
// placed there meanwhile. Each run that does not climb above its predecessor is spaced out afresh.
bool repairPositions(TaskList& list, TimeMs now) {
    bool repaired = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
        double floor = list[i - 1]->pos;
        if (list[i]->pos > floor) {
            continue;
        }
        std::size_t end = i + 1;
        while (end < list.size() && list[end]->pos <= floor) {
            ++end;
        }
        respace(list, i, end - i, now);
        repaired = true;
        i = end - 1;
    }
    return repaired;
}

// Depth may step down freely but up by one at most, and parentId names the nearest task one level up.
bool repairStructure(TaskList& list, TimeMs now) {
    bool repaired = false;
    std::vector<const std::string*> ancestors;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Task& task = *list[i];
        int depth = std::clamp(task.depth, 0, static_cast<int>(ancestors.size()));
        ancestors.resize(static_cast<std::size_t>(depth));
        std::optional<std::string> parentId;
        if (depth > 0) {
            parentId = *ancestors.back();
        }
        if (depth != task.depth || parentId != task.parentId) {
            Task fixed = task;
            fixed.depth = depth;
            fixed.parentId = std::move(parentId);
            fixed.updatedAt = now;
            list[i] = makeTask(std::move(fixed));
            repaired = true;
        }
        ancestors.push_back(&list[i]->id);
    }
    return repaired;
}

} // namespace

namespace {

// Where each entry's task is in `current`, or nothing when it is not there. Usually the record is still
// where the edit left it; only the others are searched for by id, so undoing on a long list stays cheap.
std::vector<std::optional<std::size_t>> locate(const UndoStep& step, bool backward, const TaskList& current) {
    std::vector<std::optional<std::size_t>> where(step.entries.size());
    std::vector<std::size_t> unresolved;
    for (std::size_t e = 0; e < step.entries.size(); ++e) {
        const UndoEntry& entry = step.entries[e];
        const TaskPtr& source = backward ? entry.after : entry.before;
        const std::size_t hint = backward ? entry.afterIndex : entry.beforeIndex;
        if (source && hint < current.size() && current[hint] == source) {
            where[e] = hint;
        } else {
            unresolved.push_back(e);
        }
    }
    if (unresolved.empty()) {
        return where;
    }
    std::unordered_map<std::string_view, std::size_t> wanted;
    wanted.reserve(unresolved.size());
    for (std::size_t e : unresolved) {
        const UndoEntry& entry = step.entries[e];
        wanted.emplace((entry.before ? entry.before : entry.after)->id, e);
    }
    constexpr std::size_t FEW = 8;
    for (std::size_t i = 0; i < current.size() && !wanted.empty(); ++i) {
        const std::string& id = current[i]->id;
        if (wanted.size() <= FEW) {
            // Comparing against a handful of ids is cheaper than hashing every id of the list.
            for (auto it = wanted.begin(); it != wanted.end(); ++it) {
                if (it->first == id) {
                    where[it->second] = i;
                    wanted.erase(it);
                    break;
                }
            }
        } else if (auto it = wanted.find(id); it != wanted.end()) {
            where[it->second] = i;
            wanted.erase(it);
        }
    }
    return where;
}

} // namespace

TaskListPtr applyStep(const UndoStep& step, UndoDirection direction, const TaskListPtr& current, TimeMs now) {
    const bool backward = direction == UndoDirection::Backward;
    const std::vector<std::optional<std::size_t>> where = locate(step, backward, *current);

    TaskList list = *current;
    std::vector<bool> removed(list.size(), false);
    TaskList added;
    bool changed = false;
    for (std::size_t e = 0; e < step.entries.size(); ++e) {
        const UndoEntry& entry = step.entries[e];
        const TaskPtr& source = backward ? entry.after : entry.before;
        const TaskPtr& target = backward ? entry.before : entry.after;
        if (!source) {
            // The step removed this task (or undoes its creation): bring it back unless it is there.
            if (!where[e]) {
                added.push_back(target);
                changed = true;
            }
            continue;
        }
        if (!where[e] || removed[*where[e]]) {
            continue; // gone since, and stays gone
        }
        TaskPtr& slot = list[*where[e]];
        if (!target) {
            removed[*where[e]] = true;
            changed = true;
        } else if (slot == source || *slot == *source) {
            slot = target;
            changed = true;
        } else if (auto merged = mergeFields(*slot, *source, *target, now)) {
            slot = makeTask(std::move(*merged));
            changed = true;
        }
    }
    if (!changed) {
        return current;
    }

    TaskList result;
    result.reserve(list.size() + added.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!removed[i]) {
            result.push_back(std::move(list[i]));
        }
    }
    result.insert(result.end(), added.begin(), added.end());
    auto byPos = [](const TaskPtr& a, const TaskPtr& b) { return a->pos < b->pos; };
    if (!std::is_sorted(result.begin(), result.end(), byPos)) {
        std::stable_sort(result.begin(), result.end(), byPos);
    }
    repairPositions(result, now);
    repairStructure(result, now);
    return makeList(std::move(result));
}

void UndoHistory::record(const TaskListPtr& before, const TaskListPtr& after) {
    if (!tracking_ || before == after) {
        return;
    }
    if (past_.size() >= LIMIT) {
        past_.pop_front();
    }
    // Bound by reference: a conditional with a temporary on one side would copy the whole list.
    static const TaskList NONE;
    const TaskList& from = before ? *before : NONE;
    const TaskList& to = after ? *after : NONE;
    past_.push_back(diffLists(from, to));
    future_.clear();
}

void UndoHistory::continueStep(const TaskPtr& before, const TaskPtr& after) {
    for (auto step = past_.rbegin(); step != past_.rend(); ++step) {
        for (UndoEntry& entry : step->entries) {
            if (entry.after && entry.after->id == before->id) {
                // Only an unbroken chain of the user's own records continues the step.
                if (entry.after == before) {
                    entry.after = after;
                }
                return;
            }
        }
    }
}

std::optional<TaskListPtr> UndoHistory::undo(const TaskListPtr& current, TimeMs now) {
    if (past_.empty()) {
        return std::nullopt;
    }
    UndoStep step = std::move(past_.back());
    past_.pop_back();
    TaskListPtr restored = applyStep(step, UndoDirection::Backward, current, now);
    future_.push_back(std::move(step));
    return restored;
}

std::optional<TaskListPtr> UndoHistory::redo(const TaskListPtr& current, TimeMs now) {
    if (future_.empty()) {
        return std::nullopt;
    }
    UndoStep step = std::move(future_.back());
    future_.pop_back();
    TaskListPtr restored = applyStep(step, UndoDirection::Forward, current, now);
    past_.push_back(std::move(step));
    return restored;
}

void UndoHistory::clear() {
    past_.clear();
    future_.clear();
}

} // namespace nubo
