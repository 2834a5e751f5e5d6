#include "bench/flat_list.h"
#include "native/native_host.h"
#include "store/task_store.h"
#include "sync/changes.h"
#include "tests/fakes.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

constexpr int TASKS = 10'000;

/// Answers at once with a large bucket, and does the work a room client does with each edit: the change
/// set, and with `asText` its JSON text.
class ComputingAdapter final : public StorageAdapter {
public:
    explicit ComputingAdapter(bool asText) : asText_(asText) {}
    void loadCached(ListCallback done) override { done(makeList({})); }
    void startListener(std::function<TaskListPtr()>, RemoteCallback) override {}
    void loadFresh(int, std::function<void(LoadResult)> done) override {
        done(LoadResult{makeList(flatBenchList(TASKS)), {}});
    }
    void createBatch(TaskListPtr, std::function<void(std::optional<std::string>)> done) override { done({}); }
    void saveSnapshot(TaskListPtr) override {}
    void syncChanges(const TaskListPtr& before, const TaskListPtr& after) override {
        ChangeSet changes = computeChanges(*before, *after);
        if (asText_) {
            std::string text = changeSetToJson(changes).dump();
            benchmark::DoNotOptimize(text);
        }
        benchmark::DoNotOptimize(changes);
    }
    void syncField(const std::string&, const Json&) override {}
    void loadOlder(TimeMs, int, ListCallback done) override { done(makeList({})); }
    void teardown() override {}
    void sendNext() override {}
    Unsubscribe onNextResponse(NextCallback) override {
        return [] {};
    }

private:
    bool asText_;
};

/// Alternates two actions that undo each other on the middle row, so the list keeps its size and every
/// iteration is one real dispatch (with its undo step, cue and change set). `prime`, when given, runs once
/// before timing starts.
void dispatchPair(benchmark::State& state, StoreAction first, StoreAction second, int secondIndexOffset,
                  bool asText, std::optional<StoreAction> prime = std::nullopt) {
    testing::FakeClock clock;
    testing::FakeScheduler scheduler(clock);
    LocalCalendar calendar;
    SystemIdSource ids;
    TaskStore store([asText](const std::string&,
                             const std::string&) { return std::make_unique<ComputingAdapter>(asText); },
                    StoreHost{clock, calendar, ids, scheduler}, [](const std::string&) {});
    store.init("user", "bucket");
    if (store.tasks()->size() != static_cast<std::size_t>(TASKS)) {
        state.SkipWithError("bucket did not open");
        return;
    }
    const int row = TASKS / 2;
    if (prime) {
        store.dispatch(*prime, row);
    }
    bool flip = false;
    for (auto _ : state) {
        clock.advance(1);
        auto cue = flip ? store.dispatch(second, row + secondIndexOffset) : store.dispatch(first, row);
        benchmark::DoNotOptimize(cue);
        flip = !flip;
    }
    if (store.history().undoCount() + store.history().redoCount() == 0) {
        state.SkipWithError("the actions changed nothing");
    }
}

void BM_DispatchIndentOutdent(benchmark::State& state) {
    dispatchPair(state, ListOp::Indent, ListOp::Outdent, 0, false);
}
BENCHMARK(BM_DispatchIndentOutdent)->Unit(benchmark::kMicrosecond);

void BM_DispatchStatusForwardBackward(benchmark::State& state) {
    dispatchPair(state, ListOp::StatusForward, ListOp::StatusBackward, 0, false);
}
BENCHMARK(BM_DispatchStatusForwardBackward)->Unit(benchmark::kMicrosecond);

void BM_DispatchMoveDownUp(benchmark::State& state) {
    dispatchPair(state, ListOp::MoveDown, ListOp::MoveUp, 1, false);
}
BENCHMARK(BM_DispatchMoveDownUp)->Unit(benchmark::kMicrosecond);

void BM_DispatchInsertDelete(benchmark::State& state) {
    dispatchPair(state, ListOp::InsertAfter, ListOp::DeleteTask, 1, false);
}
BENCHMARK(BM_DispatchInsertDelete)->Unit(benchmark::kMicrosecond);

// The same with the change set written as the JSON text the room receives.
void BM_DispatchStatusForwardBackwardAsText(benchmark::State& state) {
    dispatchPair(state, ListOp::StatusForward, ListOp::StatusBackward, 0, true);
}
BENCHMARK(BM_DispatchStatusForwardBackwardAsText)->Unit(benchmark::kMicrosecond);

// Undo and redo look every task up by id, since teammates may have changed the list since the step.
void BM_DispatchUndoRedo(benchmark::State& state) {
    dispatchPair(state, StoreStep::Undo, StoreStep::Redo, 0, false, ListOp::Indent);
}
BENCHMARK(BM_DispatchUndoRedo)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nubo
