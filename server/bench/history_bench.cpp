// A bucket's history with 1,000,000 stored change sets: listing a page of it, and reading what a
// point-in-time restore needs (the moment's change number and each task's record as it was then). The
// rest of a restore (building the list and committing the difference) depends on the bucket's size,
// not on how long its history is, and costs what any room edit of that size costs.
//
// The log is seeded once into NUBO_HISTORY_BENCH_DB (default build/history-bench.db) and reused.

#include "base/json.h"
#include "core/task.h"
#include "core/task_json.h"
#include "history/change_log.h"
#include "history/history_recorder.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_migrations.h"
#include "storage/storage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace nubo;
using namespace nubo::server;

constexpr std::int64_t CHANGES = 1'000'000;
constexpr int TASKS = 1'000;
const std::string BUCKET = "00000000-0000-4000-8000-00000000b0c4";
// Every change is one millisecond after the one before, ending a minute before the seeding.
const TimeMs SEED_START = static_cast<TimeMs>(std::time(nullptr)) * 1000 - CHANGES - 60'000;

std::string taskId(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

std::string databasePath() {
    const char* path = std::getenv("NUBO_HISTORY_BENCH_DB");
    return path ? path : "build/history-bench.db";
}

Task benchTask(int n, std::int64_t renamedAt) {
    Task task;
    task.id = taskId(n);
    task.title = "Task " + std::to_string(n) + ", renamed for the " + std::to_string(renamedAt) + "th time";
    task.status = Status::Todo;
    task.pos = n * 1000.0;
    task.tags = {"work"};
    task.createdAt = SEED_START;
    task.updatedAt = SEED_START + renamedAt;
    return task;
}

/// The bucket's tasks as they are after the last change.
const TaskList& currentTasks() {
    static const TaskList tasks = [] {
        TaskList list;
        for (int n = 0; n < TASKS; ++n) {
            // The last change to task n is the last number that leaves n round the bucket.
            const std::int64_t last = CHANGES - ((CHANGES - n) % TASKS + TASKS) % TASKS;
            list.push_back(makeTask(benchTask(n, last)));
        }
        return list;
    }();
    return tasks;
}

/// Each change renames one task, round the bucket's 1,000 (the first round creates them), and keeps what
/// a room keeps for it. Answers the time of change 1, read back so that a log seeded by an earlier run
/// keeps its times.
TimeMs seedOnce(const std::string& path) {
    auto firstAt = [&path] {
        sqlite::Database db(path);
        auto first = db.prepare("SELECT MIN(at) FROM change_log WHERE bucket_id = ?1");
        first.bindAll(BUCKET);
        return first.step() ? first.integer(0) - 1 : 0;
    };
    {
        sqlite::Database db(path);
        sqlite::migrate(db);
        auto count = db.prepare("SELECT COUNT(*), COUNT(fields) FROM change_log WHERE bucket_id = ?1");
        count.bindAll(BUCKET);
        // A log seeded before changes kept only the fields they replaced is seeded again.
        if (count.step() && count.integer(0) == CHANGES && count.integer(1) > 0) {
            return firstAt();
        }
    }
    std::fprintf(stderr, "seeding %lld changes into %s\n", static_cast<long long>(CHANGES), path.c_str());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((path + suffix).c_str());
    }
    // Through the rooms' own commits, 10,000 change sets at a time, so the rows are laid out and linked
    // as a server lays them out.
    auto storage = openSqliteStorage(path);
    auto user = storage->findOrCreateUser("local", "bench", "bench", "user", 1);
    storage->createBucket({BUCKET, "Bench", user.uid, 1}, "bench");
    HistoryRecorder recorder;
    RoomWrite write{BUCKET, 1, 0, {}, {}, {}};
    for (std::int64_t seq = 1; seq <= CHANGES; ++seq) {
        const int n = static_cast<int>(seq % TASKS);
        TaskList before;
        if (seq > TASKS) {
            before.push_back(makeTask(benchTask(n, seq - TASKS)));
        }
        const TaskList after = {makeTask(benchTask(n, seq))};
        const ChangeAuthor author{seq % 7 == 0 ? "agent-user" : "user", seq % 7 == 0};
        write.history.push_back(
            recorder.record(before, after, {after[0]->id}, seq, SEED_START + seq, author));
        write.lastSeq = seq;
        if (seq % 10'000 == 0 || seq == CHANGES) {
            storage->commitRoomWrites({write});
            write = RoomWrite{BUCKET, seq + 1, seq, {}, {}, {}};
        }
    }
    return firstAt();
}

TimeMs firstAt = 0;

ChangeLog& changeLog() {
    static ChangeLog* log = [] {
        firstAt = seedOnce(databasePath());
        return openSqliteChangeLog(databasePath(), {static_cast<TimeMs>(3650) * 24 * 60 * 60 * 1000})
            .release();
    }();
    return *log;
}

void BM_HistoryFirstPage(benchmark::State& state) {
    auto& log = changeLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.list(BUCKET, std::nullopt, static_cast<int>(state.range(0))));
    }
}
BENCHMARK(BM_HistoryFirstPage)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

/// A page deep in the history, as "before" paging reaches it.
void BM_HistoryPageBefore(benchmark::State& state) {
    auto& log = changeLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.list(BUCKET, CHANGES / 2, 50));
    }
}
BENCHMARK(BM_HistoryPageBefore)->Unit(benchmark::kMillisecond);

/// What a restore reads, for a moment `range(0)` changes back from the newest.
void BM_RestoreRead(benchmark::State& state) {
    auto& log = changeLog();
    const TimeMs moment = firstAt + CHANGES - state.range(0);
    std::size_t images = 0;
    for (auto _ : state) {
        auto found = log.imagesAfter(BUCKET, log.seqAt(BUCKET, moment), currentTasks());
        images = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["tasks"] = static_cast<double>(images);
}
BENCHMARK(BM_RestoreRead)->Arg(1'000)->Arg(100'000)->Arg(CHANGES - 1)->Unit(benchmark::kMillisecond);

} // namespace
