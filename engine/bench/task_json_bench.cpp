#include "core/task_json.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace nubo {
namespace {

TaskList sampleTasks(int count) {
    TaskList list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Task task;
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        task.id = id;
        task.title = "Task number " + std::to_string(i) + " #ops !H";
        task.status = Status::Todo;
        task.pos = 1000.0 * (i + 1);
        task.tags = {"ops"};
        task.priority = Priority::High;
        task.createdAt = 1'741'600'800'000;
        task.updatedAt = 1'741'600'800'000;
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

// The device copy of a large bucket is written a second after remote changes and read on every open.
void writeTaskList(benchmark::State& state) {
    TaskList list = sampleTasks(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(taskListToJsonText(list));
    }
}
BENCHMARK(writeTaskList)->Arg(10'000)->Unit(benchmark::kMillisecond);

void readTaskListText(benchmark::State& state) {
    std::string text = taskListToJsonText(sampleTasks(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseTaskList(text));
    }
}
BENCHMARK(readTaskListText)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nubo
