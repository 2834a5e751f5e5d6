#pragma once

// A small bucket for the search and suggestion tests: tasks written in a line each, with the fields the
// token grammar would have derived from their titles set by hand, on Monday 10 March 2025 in Berlin.

#include "core/task.h"
#include "core/tokens.h"
#include "fakes.h"
#include "native/native_host.h"

#include <optional>
#include <string>
#include <vector>

namespace nubo::testing {

struct TaskSpec {
    std::string id;
    std::string title;
    std::vector<std::string> tags = {};
    std::optional<Priority> priority = std::nullopt;
    /// Calendar days from today; none for no due date.
    std::optional<int> dueInDays = std::nullopt;
    Status status = Status::Todo;
    std::optional<std::string> assignee = std::nullopt;
    std::optional<std::string> parentId = std::nullopt;
    /// Creation time, in days before now (fractions allowed).
    double createdDaysAgo = 0;
};

class Today {
    ScopedTimeZone zone_{"Europe/Berlin"};

public:
    DateContext context() const { return {clock.now(), &calendar}; }
    TimeMs day(int offset) const { return calendar.addDays(clock.now(), offset); }

    TaskPtr make(const TaskSpec& spec) const {
        Task task;
        task.id = spec.id;
        task.title = spec.title;
        task.tags = spec.tags;
        task.priority = spec.priority;
        if (spec.dueInDays) {
            task.dueDate = day(*spec.dueInDays);
        }
        task.status = spec.status;
        task.assignee = spec.assignee;
        task.parentId = spec.parentId;
        task.depth = spec.parentId ? 1 : 0;
        task.createdAt = clock.now() - static_cast<TimeMs>(spec.createdDaysAgo * 86'400'000);
        task.updatedAt = task.createdAt;
        return makeTask(std::move(task));
    }

    TaskListPtr list(const std::vector<TaskSpec>& specs) const {
        TaskList tasks;
        double pos = 1000;
        for (const auto& spec : specs) {
            Task task = *make(spec);
            task.pos = pos;
            pos += 1000;
            tasks.push_back(makeTask(std::move(task)));
        }
        return makeList(std::move(tasks));
    }

    LocalCalendar calendar;
    FakeClock clock; // Monday 10 March 2025, 11:00 in Berlin
};

inline std::vector<std::string> idsOf(const std::vector<TaskPtr>& tasks) {
    std::vector<std::string> ids;
    ids.reserve(tasks.size());
    for (const auto& task : tasks) {
        ids.push_back(task->id);
    }
    return ids;
}

} // namespace nubo::testing
