/*
 * Ranks the tasks nextCandidates selects for the "next" reply. Each candidate gets a RankKey of
 * urgency, priority, due time and list position; only the best NEXT_ITEM_LIMIT keys are sorted,
 * and their tasks are copied into NextItems.
 */
#include "search/next_ranking.h"

#include "search/suggestions.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace nubo {

namespace {

// Compared field by field; position is unique per candidate, so no two keys tie and equal tasks
// keep list order.
struct RankKey {
    int urgency;
    int priority;
    TimeMs due;
    std::size_t position;
    bool operator<(const RankKey& other) const {
        return std::tie(urgency, priority, due, position) <
               std::tie(other.urgency, other.priority, other.due, other.position);
    }
};

int priorityRank(const std::optional<Priority>& priority) {
    if (!priority) {
        // No priority ranks 3, after Low; the return after the switch gives any other value the
        // same rank.
        return 3;
    }
    switch (*priority) {
    case Priority::High:
        return 0;
    case Priority::Medium:
        return 1;
    case Priority::Low:
        return 2;
    }
    return 3;
}

} // namespace

std::vector<NextItem> rankNextTasks(const TaskList& tasks, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    const TimeMs midnight = calendar.startOfDay(today.now);
    std::vector<std::pair<RankKey, std::size_t>> ranked;
    for (std::size_t i : nextCandidates(tasks, today)) {
        const Task& task = *tasks[i];
        const bool hasDue = task.dueDate.has_value();
        // Due dates are compared by their day's start, so a task due at any hour today has urgency
        // 1 and one due late yesterday has urgency 0.
        const TimeMs dueDay = hasDue ? calendar.startOfDay(*task.dueDate) : 0;
        int urgency = 2;
        if (task.status == Status::InProgress || (hasDue && dueDay < midnight)) {
            urgency = 0;
        } else if (hasDue && dueDay == midnight) {
            urgency = 1;
        }
        RankKey key{urgency, priorityRank(task.priority),
                    task.dueDate.value_or(std::numeric_limits<TimeMs>::max()), i};
        ranked.emplace_back(key, i);
    }
    const std::size_t count = std::min(ranked.size(), NEXT_ITEM_LIMIT);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NextItem> items;
    for (std::size_t k = 0; k < count; ++k) {
        const Task& task = *tasks[ranked[k].second];
        items.push_back({task.id, task.title, task.status, task.dueDate});
    }
    return items;
}

} // namespace nubo
