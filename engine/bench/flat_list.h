#pragma once

#include "core/task.h"

#include <cstdio>
#include <string>

namespace nubo {

/// A flat bucket of `count` top-level tasks shaped like a busy list: UUID-like ids, a tag and a priority
/// on every title, all with one status.
inline TaskList flatBenchList(int count, Status status = Status::Draft) {
    TaskList list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Task task;
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        task.id = id;
        task.title = "Task number " + std::to_string(i) + " #ops !H";
        task.status = status;
        task.pos = 1000.0 * (i + 1);
        task.tags = {"ops"};
        task.priority = Priority::High;
        task.createdAt = 1'741'600'800'000;
        task.updatedAt = 1'741'600'800'000;
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

} // namespace nubo
