/*
 * Builds the command bar's pre-typing suggestions from a task list on each call. overdueList
 * filters undone, overdue tasks and sorts them by due date; forYou, inboxGroups and inboxSummary
 * all start from that list, pair each task with its overdueAge text and put pending invites after
 * the tasks. nextCandidates applies a separate chain of exclusions, and nextSummary counts what it
 * returns. Nothing is cached, so every call rescans the whole list.
 */
#include "search/suggestions.h"

#include "search/search_text.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace nubo {

namespace {

constexpr TimeMs DAY_MS = 86'400'000;

SuggestionItem overdueItem(const TaskPtr& task, const DateContext& today) {
    SuggestionItem item;
    item.kind = SuggestionItem::Kind::Overdue;
    item.task = task;
    item.overdueAge = overdueAge(*task->dueDate, today);
    return item;
}

SuggestionItem inviteItem(const PendingInvite& invite) {
    SuggestionItem item;
    item.kind = SuggestionItem::Kind::Invite;
    item.invite = invite;
    return item;
}

// Trims only when collapsed and strictly over the preview. For example, 5 collapsed items keep 2
// with hiddenCount 3, while exactly 2 keep both with hiddenCount 0; total always stays the full
// count.
InboxGroup group(std::vector<SuggestionItem> all, bool expanded) {
    InboxGroup result;
    result.total = all.size();
    if (!expanded && all.size() > INBOX_GROUP_PREVIEW) {
        result.hiddenCount = all.size() - INBOX_GROUP_PREVIEW;
        all.resize(INBOX_GROUP_PREVIEW);
    }
    result.items = std::move(all);
    return result;
}

} // namespace

std::vector<TaskPtr> overdueList(const TaskList& tasks, const DateContext& today) {
    std::vector<TaskPtr> overdue;
    for (const auto& task : tasks) {
        if (task->dueDate && !isDone(task->status) && isOverdue(*task->dueDate, today)) {
            overdue.push_back(task);
        }
    }
    // Stable sort keeps list order among equal due dates; dereferencing dueDate is sound here
    // because the filter above admitted only tasks that have one.
    std::stable_sort(overdue.begin(), overdue.end(),
                     [](const TaskPtr& a, const TaskPtr& b) { return *a->dueDate < *b->dueDate; });
    return overdue;
}

std::string overdueAge(TimeMs dueDate, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    // Rounding keeps a 23- or 25-hour day at one day.
    const double span =
        double(calendar.startOfDay(today.now) - calendar.startOfDay(dueDate)) / double(DAY_MS);
    // For example, a span of 2.96 days across a clock change rounds to 3 and gives "3d". Due today
    // gives 0, and a due day after today gives a negative count; both read "today".
    const long days = std::lround(span);
    return days <= 0 ? std::string("today") : std::to_string(days) + "d";
}

ForYou forYou(const TaskList& tasks, const std::vector<PendingInvite>& invites, const DateContext& today) {
    ForYou result;
    std::vector<TaskPtr> overdue = overdueList(tasks, today);
    const std::size_t total = overdue.size() + invites.size();
    // Overdue tasks fill the slots before invites. With 2 overdue and 4 invites, items hold both
    // tasks and 1 invite, and moreCount is 6 − 3 = 3.
    for (const auto& task : overdue) {
        if (result.items.size() == FOR_YOU_LIMIT) {
            break;
        }
        result.items.push_back(overdueItem(task, today));
    }
    for (const auto& invite : invites) {
        if (result.items.size() == FOR_YOU_LIMIT) {
            break;
        }
        result.items.push_back(inviteItem(invite));
    }
    // Cannot wrap, since items only ever hold entries counted in total.
    result.moreCount = total - result.items.size();
    return result;
}

InboxGroups inboxGroups(const TaskList& tasks, const std::vector<PendingInvite>& invites,
                        ExpandedInboxGroups expanded, const DateContext& today) {
    std::vector<SuggestionItem> overdue;
    for (const auto& task : overdueList(tasks, today)) {
        overdue.push_back(overdueItem(task, today));
    }
    std::vector<SuggestionItem> inviteItems;
    inviteItems.reserve(invites.size());
    for (const auto& invite : invites) {
        inviteItems.push_back(inviteItem(invite));
    }
    return {group(std::move(overdue), expanded.overdue), group(std::move(inviteItems), expanded.invites)};
}

std::vector<std::size_t> nextCandidates(const TaskList& tasks, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    const TimeMs midnight = calendar.startOfDay(today.now);
    const TimeMs horizon = calendar.addDays(today.now, NEXT_HORIZON_DAYS);

    // Holds views into the tasks' parentId strings, valid only while `tasks` is unchanged during
    // this call. A parent with any child that is not done is skipped below.
    std::unordered_set<std::string_view> withOpenChild;
    for (const auto& task : tasks) {
        if (task->parentId && !isDone(task->status)) {
            withOpenChild.insert(*task->parentId);
        }
    }

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = *tasks[i];
        if (isDone(task.status)) {
            continue;
        }
        if (isBlank(task.title)) {
            continue;
        }
        if (withOpenChild.count(task.id) != 0) {
            continue;
        }
        const bool hasDue = task.dueDate.has_value();
        // dueDay is only read when hasDue; the 0 is a placeholder that is never compared.
        const TimeMs dueDay = hasDue ? calendar.startOfDay(*task.dueDate) : 0;
        const bool urgent = hasDue && dueDay <= midnight; // due today or overdue
        // A draft nobody has touched since before today, with nothing pressing about it, is an idea
        // rather than a task to do next.
        if (task.status == Status::Draft && !urgent && task.priority != Priority::High &&
            (midnight - task.createdAt) / DAY_MS > 0) {
            continue;
        }
        // The horizon counts from now rather than midnight. A task due 20 days out is skipped
        // unless it is in progress.
        if (hasDue && dueDay > horizon && task.status != Status::InProgress) {
            continue;
        }
        candidates.push_back(i);
    }
    return candidates;
}

NextSummary nextSummary(const TaskList& tasks, const DateContext& today) {
    NextSummary summary;
    const TimeMs midnight = today.calendar->startOfDay(today.now);
    for (std::size_t i : nextCandidates(tasks, today)) {
        ++summary.total;
        // Here "overdue" means due strictly before today's midnight, whereas `urgent` in
        // nextCandidates also includes tasks due today.
        if (tasks[i]->dueDate && *tasks[i]->dueDate < midnight) {
            ++summary.overdue;
        }
    }
    return summary;
}

InboxSummary inboxSummary(const TaskList& tasks, const std::vector<PendingInvite>& invites,
                          const DateContext& today) {
    InboxSummary summary;
    // Counts the whole overdue list, unlike forYou, which caps its items.
    summary.overdue = overdueList(tasks, today).size();
    summary.invites = invites.size();
    summary.total = summary.overdue + summary.invites;
    return summary;
}

} // namespace nubo
