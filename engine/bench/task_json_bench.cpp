#include "bench/flat_list.h"
#include "core/task_json.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

// The device copy of a large bucket is written a second after remote changes and read on every open.
void writeTaskList(benchmark::State& state) {
    TaskList list = flatBenchList(static_cast<int>(state.range(0)), Status::Todo);
    for (auto _ : state) {
        benchmark::DoNotOptimize(taskListToJsonText(list));
    }
}
BENCHMARK(writeTaskList)->Arg(10'000)->Unit(benchmark::kMillisecond);

void readTaskListText(benchmark::State& state) {
    std::string text = taskListToJsonText(flatBenchList(static_cast<int>(state.range(0)), Status::Todo));
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseTaskList(text));
    }
}
BENCHMARK(readTaskListText)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nubo
