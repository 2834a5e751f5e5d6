// One group commit of the rooms' writes as the load generator's highest durable rate makes them: 20
// buckets, each with 5 tasks edited over and over, so a commit holds `range(0)` change sets per bucket
// that fold into 5 task rows. With the change log kept, each change set is also a step of the bucket's
// history, kept as a room keeps it (mostly the fields it replaced, now and then a whole record); without
// it, only the task rows are written. Wall time includes the disk sync; CPU time is the server's own work.

#include "base/json.h"
#include "core/task.h"
#include "core/task_json.h"
#include "history/history_recorder.h"
#include "storage/storage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace nubo;
using namespace nubo::server;

constexpr int BUCKETS = 20;
constexpr int TASKS_PER_BUCKET = 5;

/// What the log keeps: nothing, the history as a server alone on SQLite keeps it, or also each change set
/// as broadcast for other servers to replay.
enum class Log { None, HistoryOnly, Replayable };

std::string numberedId(int bucket, int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%06d%06d", bucket, n);
    return id;
}

Task loadTask(const std::string& id, std::int64_t version) {
    Task task;
    task.id = id;
    task.title = "t:" + std::to_string(1'700'000'000'000'000'000 + version) + " " + id;
    task.status = Status::Todo;
    task.pos = 1000.0;
    task.createdAt = 1'700'000'000'000;
    task.updatedAt = 1'700'000'000'000 + version;
    return task;
}

class CommitFixture {
public:
    CommitFixture()
        : folder_(std::filesystem::temp_directory_path() /
                  ("nubo-commit-bench-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        storage_ = openSqliteStorage((folder_ / "nubo.db").string());
        const TimeMs now = 1'700'000'000'000;
        auto owner = storage_->findOrCreateUser("local", "bench", "bench", "bench-user", now);
        for (int b = 0; b < BUCKETS; ++b) {
            storage_->createBucket({numberedId(b, 0), "Bench " + std::to_string(b), owner.uid, now}, "bench");
        }
    }
    ~CommitFixture() {
        storage_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CommitFixture(const CommitFixture&) = delete;
    CommitFixture& operator=(const CommitFixture&) = delete;

    /// The next commit: `changes` change sets per bucket, round its tasks, each renaming one.
    std::vector<RoomWrite> nextBatch(int changes, Log log) {
        std::vector<RoomWrite> writes;
        for (int b = 0; b < BUCKETS; ++b) {
            std::int64_t& numbered = bucketSeqs_[static_cast<std::size_t>(b)];
            RoomWrite write{numberedId(b, 0), numbered + 1, 0, {}, {}, {}};
            for (int k = 0; k < changes; ++k) {
                const int n = k % TASKS_PER_BUCKET;
                const std::string id = numberedId(b, n + 1);
                ++seq_;
                const Task before = loadTask(id, seq_ - TASKS_PER_BUCKET);
                const Task after = loadTask(id, seq_);
                ++numbered;
                if (log != Log::None) {
                    ChangeRecord change = recorders_[static_cast<std::size_t>(b)].record(
                        {makeTask(before)}, {makeTask(after)}, {id}, numbered, 1'700'000'000'000 + seq_,
                        {"bench-user", false});
                    if (log == Log::Replayable) {
                        // The change set a room logs beside it for other servers, about the size of one
                        // task's update.
                        change.origin = "00000000-0000-4000-8000-00000000c0de";
                        change.changes = R"([{"op":"update","taskId":)";
                        appendJsonString(change.changes, id);
                        change.changes += R"(,"fields":{"title":"renamed","updatedAt":1700000000000}}])";
                    }
                    write.history.push_back(std::move(change));
                }
                if (static_cast<std::size_t>(n) >= write.upserts.size()) {
                    write.upserts.push_back({id, after.pos, after.createdAt, ""});
                }
                std::string json;
                appendTaskJson(json, after);
                write.upserts[static_cast<std::size_t>(n)].json = std::move(json);
            }
            write.lastSeq = numbered;
            writes.push_back(std::move(write));
        }
        return writes;
    }

    Storage& storage() { return *storage_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<Storage> storage_;
    std::int64_t seq_ = 0;
    /// Each bucket's stored number: a write must follow it.
    std::vector<std::int64_t> bucketSeqs_ = std::vector<std::int64_t>(BUCKETS, 0);
    /// What each bucket's room keeps of its changes.
    std::vector<HistoryRecorder> recorders_ = std::vector<HistoryRecorder>(BUCKETS);
};

void commit(benchmark::State& state, Log log) {
    CommitFixture fixture;
    const int changes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = fixture.nextBatch(changes, log);
        state.ResumeTiming();
        fixture.storage().commitRoomWrites(batch);
    }
    state.counters["changes/s"] = benchmark::Counter(static_cast<double>(changes * BUCKETS),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CommitWithChangeLog(benchmark::State& state) {
    commit(state, Log::HistoryOnly);
}
void BM_CommitWithReplayableChangeLog(benchmark::State& state) {
    commit(state, Log::Replayable);
}
void BM_CommitWithoutChangeLog(benchmark::State& state) {
    commit(state, Log::None);
}
BENCHMARK(BM_CommitWithChangeLog)->Arg(1)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CommitWithReplayableChangeLog)
    ->Arg(1)
    ->Arg(8)
    ->Arg(40)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_CommitWithoutChangeLog)->Arg(1)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
