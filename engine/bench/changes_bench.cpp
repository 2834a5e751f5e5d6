#include "bench/flat_list.h"
#include "sync/changes.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

TaskPtr retitled(const TaskPtr& task) {
    Task copy = *task;
    copy.title += " edited";
    copy.updatedAt += 1000;
    return makeTask(std::move(copy));
}

// The usual case: the list after an edit shares every record but the edited one.
void computeChangesOneTaskDiffers(benchmark::State& state) {
    TaskList before = flatBenchList(static_cast<int>(state.range(0)));
    TaskList after = before;
    after[after.size() / 2] = retitled(after[after.size() / 2]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeChanges(before, after));
    }
}
BENCHMARK(computeChangesOneTaskDiffers)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The worst case: no record shared (a list read back from storage), so every task is looked up by id.
void computeChangesNothingShared(benchmark::State& state) {
    TaskList before = flatBenchList(static_cast<int>(state.range(0)));
    TaskList after;
    for (const auto& task : before) {
        after.push_back(makeTask(*task));
    }
    after[after.size() / 2] = retitled(after[after.size() / 2]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeChanges(before, after));
    }
}
BENCHMARK(computeChangesNothingShared)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void applyPatchesOneUpdate(benchmark::State& state) {
    TaskList tasks = flatBenchList(static_cast<int>(state.range(0)));
    TaskList after = tasks;
    after[after.size() / 2] = retitled(after[after.size() / 2]);
    ChangeSet changes = computeChanges(tasks, after);
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyPatches(tasks, changes));
    }
}
BENCHMARK(applyPatchesOneUpdate)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A move: the task lands far from its old place, so the result must be sorted again.
void applyPatchesOneMove(benchmark::State& state) {
    TaskList tasks = flatBenchList(static_cast<int>(state.range(0)));
    TaskList after = tasks;
    Task moved = *after.back();
    moved.pos = 1500;
    after.back() = makeTask(std::move(moved));
    ChangeSet changes = computeChanges(tasks, after);
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyPatches(tasks, changes));
    }
}
BENCHMARK(applyPatchesOneMove)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Enough changes to index the list by id instead of scanning it per change.
void applyPatchesHundredUpdates(benchmark::State& state) {
    TaskList tasks = flatBenchList(static_cast<int>(state.range(0)));
    TaskList after = tasks;
    for (std::size_t i = 0; i < after.size(); i += after.size() / 100) {
        after[i] = retitled(after[i]);
    }
    ChangeSet changes = computeChanges(tasks, after);
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyPatches(tasks, changes));
    }
}
BENCHMARK(applyPatchesHundredUpdates)->Arg(10'000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nubo
