#pragma once

// A task with every field set, in the forms a writer must escape (quote, backslash, tab, a control
// byte, a line break, non-ASCII), for tests that read back or compare what the writers produce.

#include "core/task.h"

namespace nubo::testing {

inline Task taskWithEveryField() {
    Task task;
    task.id = "00000000-0000-4000-8000-000000000001";
    task.title = "Ship it #ops !H @maya /16-03-2025 \"quoted\" \\ tab \t control \x01 é\n";
    task.status = Status::InProgress;
    task.depth = 2;
    task.pos = 1500.25;
    task.parentId = "00000000-0000-4000-8000-000000000000";
    task.notes = "<p>é😀</p>";
    task.tags = {"ops", "x y"};
    task.priority = Priority::High;
    task.dueDate = 1'742'083'200'000;
    task.assignee = "maya";
    task.createdAt = 1'741'600'800'000;
    task.updatedAt = 1'741'600'900'000;
    task.statusChangedAt = 1'741'600'850'000;
    return task;
}

} // namespace nubo::testing
