// Each list operation on long lists. An operation copies the list of references once, so its cost should
// grow linearly with the list and stay well under a key press's budget at 10,000 tasks.

#include "core/tree.h"
#include "tests/fakes.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

// Repeats a block of ten: a top-level task, three children, two grandchildren under each child; the
// grandchildren have empty titles so that deleting an empty line has something to delete, and statuses
// cycle so that every status change finds a task to change.
TaskList benchList(std::size_t size) {
    constexpr int BLOCK_DEPTHS[] = {0, 1, 2, 2, 1, 2, 2, 1, 2, 2};
    TaskList list;
    list.reserve(size);
    std::vector<std::string> lastAtDepth(3);
    for (std::size_t i = 0; i < size; ++i) {
        Task task;
        task.id = "task-" + std::to_string(i);
        task.depth = BLOCK_DEPTHS[i % 10];
        task.title = task.depth == 2 ? "" : "Task " + std::to_string(i);
        task.status = static_cast<Status>(i % STATUS_COUNT);
        task.pos = POS_GAP * static_cast<double>(i + 1);
        if (task.depth > 0) {
            task.parentId = lastAtDepth[static_cast<std::size_t>(task.depth - 1)];
        }
        lastAtDepth[static_cast<std::size_t>(task.depth)] = task.id;
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

void listOp(benchmark::State& state, ListOp op) {
    TaskList list = benchList(static_cast<std::size_t>(state.range(0)));
    testing::SequentialIdSource ids;
    OpContext context{1'741'600'800'000, &ids};
    // The first row from the middle on where the operation changes something: no change costs nothing
    // worth measuring.
    int index = static_cast<int>(list.size() / 2);
    while (!runListOp(op, list, index, context)) {
        if (static_cast<std::size_t>(++index) >= list.size()) {
            state.SkipWithError("no row where the operation changes the list");
            return;
        }
    }
    for (auto _ : state) {
        OpOutcome outcome = runListOp(op, list, index, context);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetComplexityN(state.range(0));
}

// The floor every operation stands on: copying the list of references (and dropping the copy again).
void copyReferences(benchmark::State& state) {
    TaskList list = benchList(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        TaskListPtr copy = makeList(list);
        benchmark::DoNotOptimize(copy);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(copyReferences)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void registerListOps() {
    for (int op = 0; op < 10; ++op) {
        auto listOpValue = static_cast<ListOp>(op);
        std::string name = "ListOp/" + std::string(listOpName(listOpValue));
        benchmark::RegisterBenchmark(name.c_str(), listOp, listOpValue)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Unit(benchmark::kMicrosecond)
            ->Complexity(benchmark::oN);
    }
}

const bool REGISTERED = (registerListOps(), true);

} // namespace
} // namespace nubo
