/*
 * Mends a task list held in display order so that it forms a well-shaped tree: depths run from 0
 * and rise by at most one per task, positions strictly increase, and each parent is the nearest
 * earlier task one level up. Tasks that already fit are shared as they are; every mended one
 * becomes a new task with its changed fields and `now` as its update time, and a matching update
 * change.
 */
#include "rooms/repair.h"

#include "core/tree.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace nubo::server {

TreeRepair repairTree(const TaskList& tasks, TimeMs now) {
    TreeRepair result;
    result.tasks.reserve(tasks.size());
    // Points at ids inside the task objects, not into the vector, so growth of result.tasks leaves
    // them valid; resizing each step drops deeper levels.
    std::vector<const std::string*> lastAtDepth;
    std::optional<double> previousPos;
    // The first later position above the previous one, found once per run of out-of-order positions.
    std::size_t aboveIndex = 0;

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = *tasks[i];
        // For depths 0 then 3, the second is clamped to 1.
        int depth = task.depth < 0 ? 0 : task.depth;
        int maxDepth = i == 0 ? 0 : result.tasks.back()->depth + 1;
        if (depth > maxDepth) {
            depth = maxDepth;
        }

        double pos = task.pos;
        // For positions 5, 3, 4, 8: the scan from 3 finds 8, and both 3 and 4 get positions from
        // posBetween with 8 as the upper bound.
        if (previousPos && !(pos > *previousPos)) {
            if (aboveIndex <= i) {
                aboveIndex = i + 1;
                while (aboveIndex < tasks.size() && !(tasks[aboveIndex]->pos > *previousPos)) {
                    ++aboveIndex;
                }
            }
            std::optional<double> after;
            if (aboveIndex < tasks.size()) {
                after = tasks[aboveIndex]->pos;
            }
            pos = posBetween(*previousPos, after);
        }

        std::optional<std::string> parentId;
        if (depth > 0) {
            // The clamp to the previous depth plus one means this level is always filled.
            parentId = *lastAtDepth[static_cast<std::size_t>(depth - 1)];
        }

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
            mended.updatedAt = now;
            fields.name(TaskField::UpdatedAt);
            fields.values = mended;
            result.changes.push_back(TaskChange::update(mended.id, std::move(fields)));
            result.tasks.push_back(makeTask(std::move(mended)));
        }
        previousPos = result.tasks.back()->pos;
        lastAtDepth.resize(static_cast<std::size_t>(depth) + 1);
        lastAtDepth[static_cast<std::size_t>(depth)] = &result.tasks.back()->id;
    }
    return result;
}

} // namespace nubo::server
