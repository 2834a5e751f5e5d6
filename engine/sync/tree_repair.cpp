/*
 * Mends a task list so that each task's depth, position and parent agree with the tasks before it,
 * and records each mend as an update change. repairTree walks the list once, in order. As it goes
 * it carries the previous kept position, the id of the last kept task at each depth, and a
 * look-ahead index for runs of out-of-order positions. Tasks that need no mend are shared from the
 * input, while mended ones are new copies stamped with `now`. After the walk, respaceIfOutOfBounds
 * may rewrite every position, folding into the existing changes so that each task still gets one
 * update.
 */
#include "sync/tree_repair.h"

#include "core/tree.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nubo {

namespace {

/// A position beyond the bounds (or none at all) cannot be mended by placing it between its neighbours,
/// which may be beyond them too, so the whole list is spaced anew, in its order.
void respaceIfOutOfBounds(TreeRepair& result, TimeMs now) {
    // The negated test also catches NaN, since any comparison with NaN is false.
    auto outOfBounds = [](const TaskPtr& task) { return !(std::fabs(task->pos) <= MAX_POS); };
    // When every position is in bounds, the list and the changes are left exactly as the walk
    // produced them.
    if (std::none_of(result.tasks.begin(), result.tasks.end(), outOfBounds)) {
        return;
    }
    // The mends so far, by id, so that a task mended twice gets one update.
    std::unordered_map<std::string, std::size_t> mended;
    // emplace keeps the first index when an id appears twice.
    for (std::size_t k = 0; k < result.changes.size(); ++k) {
        mended.emplace(result.changes[k].taskId, k);
    }
    for (std::size_t i = 0; i < result.tasks.size(); ++i) {
        // The copy starts from the task as the walk left it, so earlier mends to depth or parentId
        // carry into the values sent. For example, the third task (i = 2) gets 3 * POS_GAP.
        Task task = *result.tasks[i];
        task.pos = POS_GAP * static_cast<double>(i + 1);
        // A task that already sits at its spaced slot gets no update for this step.
        if (task.pos == result.tasks[i]->pos) {
            continue;
        }
        task.updatedAt = now;
        auto found = mended.find(task.id);
        // A task the walk left alone gets a fresh update naming Pos and UpdatedAt. Otherwise its
        // earlier update gains Pos, and its values are replaced by the respaced copy; UpdatedAt is
        // already named there, because the walk names it on every mend.
        if (found == mended.end()) {
            TaskFields fields;
            fields.name(TaskField::Pos);
            fields.name(TaskField::UpdatedAt);
            fields.values = task;
            result.changes.push_back(TaskChange::update(task.id, std::move(fields)));
        } else {
            TaskFields& fields = result.changes[found->second].fields;
            fields.name(TaskField::Pos);
            fields.values = task;
        }
        result.tasks[i] = makeTask(std::move(task));
    }
}

} // namespace

TreeRepair repairTree(const TaskList& tasks, TimeMs now) {
    TreeRepair result;
    result.tasks.reserve(tasks.size());
    // lastAtDepth[d] points at the id of the most recent kept task at depth d. The resize on each
    // task drops deeper entries, so a later task cannot take a parent from a subtree that has
    // already closed.
    std::vector<const std::string*> lastAtDepth;
    std::optional<double> previousPos;
    // The first later position above the previous one, found once per run of out-of-order positions.
    std::size_t aboveIndex = 0;

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = *tasks[i];
        // Negative depths become 0, and the first task can only be at depth 0. For example, after
        // a task at depth 1, a stored depth 4 is lowered to 2.
        int depth = task.depth < 0 ? 0 : task.depth;
        int maxDepth = i == 0 ? 0 : result.tasks.back()->depth + 1;
        if (depth > maxDepth) {
            depth = maxDepth;
        }

        double pos = task.pos;
        // A position equal to, below, or not comparable with the previous kept one is out of
        // order.
        if (previousPos && !(pos > *previousPos)) {
            // The index found for the first task of a run is reused while it still lies ahead of
            // i, so the rest of the list is scanned once per run. With positions 10, 5, 6, 20, the
            // scan at i = 1 stops at index 3 (20), and that index serves i = 2 as well. The scan
            // compares input positions, not mended ones.
            if (aboveIndex <= i) {
                aboveIndex = i + 1;
                while (aboveIndex < tasks.size() && !(tasks[aboveIndex]->pos > *previousPos)) {
                    ++aboveIndex;
                }
            }
            // When no later position lies above the previous one, posBetween gets only the lower
            // bound.
            std::optional<double> after;
            if (aboveIndex < tasks.size()) {
                after = tasks[aboveIndex]->pos;
            }
            pos = posBetween(*previousPos, after);
        }

        // The parent is the last kept task one level up; this index is in range because depth is
        // at most the previous depth + 1. A task at depth 0 has no parent.
        std::optional<std::string> parentId;
        if (depth > 0) {
            parentId = *lastAtDepth[static_cast<std::size_t>(depth - 1)];
        }

        // An untouched task keeps its record and emits no change.
        if (depth == task.depth && pos == task.pos && parentId == task.parentId) {
            result.tasks.push_back(tasks[i]);
        } else {
            Task mended = task;
            TaskFields fields;
            if (depth != task.depth) {
                mended.depth = depth;
                fields.name(TaskField::Depth);
            }
            if (pos != task.pos) {
                mended.pos = pos;
                fields.name(TaskField::Pos);
            }
            if (parentId != task.parentId) {
                mended.parentId = parentId;
                fields.name(TaskField::ParentId);
            }
            // Only the fields that differ are named, plus updatedAt.
            mended.updatedAt = now;
            fields.name(TaskField::UpdatedAt);
            fields.values = mended;
            result.changes.push_back(TaskChange::update(mended.id, std::move(fields)));
            result.tasks.push_back(makeTask(std::move(mended)));
        }
        // The next task is compared with the kept position, mended or not.
        previousPos = result.tasks.back()->pos;
        lastAtDepth.resize(static_cast<std::size_t>(depth) + 1);
        lastAtDepth[static_cast<std::size_t>(depth)] = &result.tasks.back()->id;
    }
    // Respacing runs after the walk, so it sees the final order and the changes already made.
    respaceIfOutOfBounds(result, now);
    return result;
}

bool changesTreeShape(const ChangeSet& changes) {
    return std::any_of(changes.begin(), changes.end(), [](const TaskChange& change) {
        // Anything other than an update counts (create, delete, reorder), as does any update
        // naming a structural field.
        return change.op != ChangeOp::Update || change.fields.has(TaskField::Depth) ||
               change.fields.has(TaskField::Pos) || change.fields.has(TaskField::ParentId);
    });
}

} // namespace nubo
