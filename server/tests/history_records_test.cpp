// What the change log keeps of each change and how a restore reads it back: a task's whole record now and
// then, only the fields replaced in between, and every moment still read back exactly, on logs written
// this way, and on logs stored before that a schema step carries over.

#include "core/task_json.h"
#include "history/change_log.h"
#include "history/history_recorder.h"
#include "storage/pg_migrations.h"
#include "storage/sqlite_migrations.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nubo::server {
namespace {

const std::string BUCKET = "00000000-0000-4000-8000-0000000000b1";
const ChangeAuthor ANN{"u-ann", false};

std::string taskId(int n) {
    return "00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
}

Task newTask(int n) {
    Task task;
    task.id = taskId(n);
    task.title = "Task " + std::to_string(n);
    task.pos = n * 10.0;
    task.createdAt = 1000 + n;
    task.updatedAt = 1000 + n;
    return task;
}

TaskList with(const TaskList& list, const Task& task) {
    TaskList out;
    bool replaced = false;
    for (const auto& each : list) {
        if (each->id == task.id) {
            out.push_back(makeTask(task));
            replaced = true;
        } else {
            out.push_back(each);
        }
    }
    if (!replaced) {
        out.push_back(makeTask(task));
    }
    return out;
}

TaskList without(const TaskList& list, const std::string& id) {
    TaskList out;
    for (const auto& each : list) {
        if (each->id != id) {
            out.push_back(each);
        }
    }
    return out;
}

/// A bucket's list after each change, and the records a room keeps of the changes.
struct Timeline {
    HistoryRecorder recorder;
    std::vector<std::pair<std::int64_t, TaskList>> states = {{0, {}}};
    std::vector<ChangeRecord> records;

    const TaskList& now() const { return states.back().second; }
    void change(std::int64_t seq, TaskList after, const std::unordered_set<std::string>& touched) {
        records.push_back(recorder.record(now(), after, touched, seq, seq, ANN));
        states.emplace_back(seq, std::move(after));
    }
};

std::map<std::string, Task> byId(const TaskList& list) {
    std::map<std::string, Task> tasks;
    for (const auto& task : list) {
        tasks.emplace(task->id, *task);
    }
    return tasks;
}

/// The list as a restore to just after each change (and just before it) would rebuild it, against the list
/// as it was then.
void expectEveryMomentReadBack(ChangeLog& log, const Timeline& timeline) {
    for (std::size_t i = 0; i < timeline.states.size(); ++i) {
        const std::int64_t seq = timeline.states[i].first;
        for (std::int64_t moment : {seq, seq - 1}) {
            if (moment < 0) {
                continue;
            }
            // The list at `moment`: the last state numbered at or before it.
            std::size_t at = i;
            while (timeline.states[at].first > moment) {
                --at;
            }
            auto rebuilt = byId(timeline.now());
            for (auto& [id, image] : log.imagesAfter(BUCKET, moment, timeline.now())) {
                if (image) {
                    rebuilt[id] = *image;
                } else {
                    rebuilt.erase(id);
                }
            }
            EXPECT_EQ(rebuilt, byId(timeline.states[at].second)) << "restore to just after change " << moment;
        }
    }
}

TEST(HistoryRecorderTest, KeepsAWholeRecordNowAndThenAndOnlyTheReplacedFieldsInBetween) {
    HistoryRecorder recorder;
    Task task = newTask(1);
    const TaskList none;
    const TaskList made = {makeTask(task)};
    task.title = "Renamed";
    task.updatedAt = 2000;
    const TaskList renamed = {makeTask(task)};
    const std::unordered_set<std::string> touched = {task.id};
    const std::string id = "\"" + task.id + "\"";
    const std::string wholeRenamed = "{" + id + ":" + taskToJson(*renamed[0]).dump() + "}";

    struct Case {
        const char* what;
        const TaskList& before;
        const TaskList& after;
        std::int64_t seq;
        std::string before_;
        std::string fields;
    };
    const std::vector<Case> cases = {
        {"made: did not exist before", none, made, 1, "{" + id + ":null}", ""},
        {"renamed soon after: the two fields it replaced", made, renamed, 2, "{}",
         "{" + id + R"(:{"title":"Task 1","updatedAt":1001}})"},
        {"unchanged within the spacing: no field", renamed, renamed, 1 + WHOLE_RECORD_SPACING, "{}",
         "{" + id + ":{}}"},
        {"past the spacing since it was made: whole", renamed, renamed, 2 + WHOLE_RECORD_SPACING,
         wholeRenamed, ""},
        {"deleted: whole, however soon", renamed, none, 3 + WHOLE_RECORD_SPACING, wholeRenamed, ""},
    };
    for (const Case& c : cases) {
        ChangeRecord record = recorder.record(c.before, c.after, touched, c.seq, c.seq, ANN);
        EXPECT_EQ(record.taskIds, "[" + id + "]") << c.what;
        EXPECT_EQ(record.before, c.before_) << c.what;
        EXPECT_EQ(record.fields, c.fields) << c.what;
    }

    // Records made and then withdrawn may never be stored: the next change keeps the whole record again.
    recorder.record(none, made, touched, 10, 10, ANN);
    recorder.forget();
    EXPECT_EQ(recorder.record(made, renamed, touched, 11, 11, ANN).fields, "");
}

class HistoryRecordsTest : public ::testing::TestWithParam<Backend> {};

TEST_P(HistoryRecordsTest, EveryMomentIsReadBackAsItWas) {
    TestDatabase database(GetParam(), "history-records");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    auto user = storage->findOrCreateUser("local", "ann", "ann", ANN.uid, 1);
    storage->createBucket({BUCKET, "B1", user.uid, 1}, "ann");

    // Random edits of a handful of tasks, mostly one number apart, now and then further apart than the
    // spacing of whole records, so that moments fall before, between and after them.
    std::mt19937 random(7);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    Timeline timeline;
    std::int64_t seq = 0;
    int made = 0;
    for (int step = 0; step < 120; ++step) {
        const std::size_t jump = pick(10);
        seq += jump == 0 ? WHOLE_RECORD_SPACING + 1 : jump == 1 ? WHOLE_RECORD_SPACING / 2 : 1;
        const TaskList& list = timeline.now();
        const std::size_t kind = list.size() < 3 ? 0 : pick(8);
        if (kind == 0 && list.size() < 6) {
            Task task = newTask(++made);
            timeline.change(seq, with(list, task), {task.id});
        } else if (kind == 1) {
            const std::string id = list[pick(list.size())]->id;
            timeline.change(seq, without(list, id), {id});
        } else {
            // One or two tasks, a few of their fields each.
            TaskList after = list;
            std::unordered_set<std::string> touched;
            for (std::size_t n = 1 + pick(2); n > 0; --n) {
                Task task = *after[pick(after.size())];
                task.updatedAt = 2000 + seq;
                switch (pick(5)) {
                case 0:
                    task.title = "Title at " + std::to_string(seq);
                    break;
                case 1:
                    task.status = static_cast<Status>(pick(STATUS_COUNT));
                    task.statusChangedAt =
                        pick(2) == 0 ? std::optional<TimeMs>() : std::optional<TimeMs>(seq);
                    break;
                case 2:
                    task.dueDate =
                        pick(2) == 0 ? std::optional<TimeMs>() : std::optional<TimeMs>(86'400'000 * seq);
                    task.assignee =
                        pick(2) == 0 ? std::optional<std::string>() : std::optional<std::string>("bo");
                    break;
                case 3:
                    task.tags =
                        pick(2) == 0 ? std::vector<std::string>{} : std::vector<std::string>{"a", "b"};
                    task.notes =
                        pick(2) == 0 ? std::optional<std::string>() : std::optional<std::string>("<p>n</p>");
                    break;
                default:
                    task.pos = static_cast<double>(pick(100));
                    task.priority =
                        pick(2) == 0 ? std::optional<Priority>() : std::optional<Priority>(Priority::High);
                    break;
                }
                touched.insert(task.id);
                after = with(after, task);
            }
            timeline.change(seq, std::move(after), touched);
        }
    }
    storage->commitRoomWrites({{BUCKET, 1, seq, {}, {}, timeline.records}});
    std::size_t partial = 0;
    for (const auto& record : timeline.records) {
        partial += record.fields.empty() ? 0 : 1;
    }
    ASSERT_GT(partial, timeline.records.size() / 2) << "most changes keep only the fields they replaced";

    expectEveryMomentReadBack(*database.openChangeLog({1'000'000'000}), timeline);
}

TEST_P(HistoryRecordsTest, ALogStoredBeforeFieldRecordsIsCarriedOverAndReadBack) {
    TestDatabase database(GetParam(), "history-records-migrated");
    SKIP_WITHOUT(database);
    // The schema as it was, with a log whose every change kept its tasks' whole records. The test's
    // PostgreSQL database comes up to date, so the step is taken back first.
    if (database.backend() == Backend::Sqlite) {
        sqlite::Database db(database.folder().file("nubo.db"));
        sqlite::migrateTo(db, 7);
    } else {
        database.execute("", "DROP INDEX change_log_wholes; ALTER TABLE change_log DROP COLUMN fields; "
                             "UPDATE schema_version SET version = 3");
    }
    Timeline timeline;
    Task first = newTask(1);
    timeline.change(1, {makeTask(first)}, {first.id});
    first.title = "Renamed once";
    timeline.change(2, with(timeline.now(), first), {first.id});
    const Task second = newTask(2);
    timeline.change(3, with(timeline.now(), second), {second.id});
    first.title = "Renamed twice";
    timeline.change(4, with(timeline.now(), first), {first.id});
    for (const auto& record : timeline.records) {
        std::string before = record.before;
        if (before == "{}") {
            // A change kept then held whole records only.
            const auto& [seq, was] =
                *std::find_if(timeline.states.rbegin(), timeline.states.rend(),
                              [&record](const auto& state) { return state.first < record.seq; });
            before = "{\"" + first.id + "\":" + taskToJson(*was[0]).dump() + "}";
        }
        auto insert = [&](const char* agent) {
            std::string sql =
                "INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, before) VALUES ('";
            sql += BUCKET;
            sql += "', ";
            sql += std::to_string(record.seq);
            sql += ", ";
            sql += std::to_string(record.at);
            sql += ", 'u-ann', ";
            sql += agent;
            sql += ", '";
            sql += record.taskIds;
            sql += "', '";
            sql += before;
            sql += "')";
            return sql;
        };
        database.execute(insert("0"), insert("false"));
    }

    // Opening the storage takes the schema to the newest; the room then goes on with its own records.
    if (database.backend() == Backend::Postgres) {
        pg::Connection connection(database.postgresSettings());
        pg::migrate(connection);
    }
    auto storage = database.openStorage();
    auto user = storage->findOrCreateUser("local", "ann", "ann", ANN.uid, 1);
    storage->createBucket({BUCKET, "B1", user.uid, 1}, "ann");
    database.execute("UPDATE buckets SET seq = 4", "UPDATE buckets SET seq = 4");
    Timeline after;
    after.states = timeline.states;
    after.records.clear();
    first.title = "Renamed after the step";
    after.change(5, with(after.now(), first), {first.id});
    first.title = "And again";
    after.change(6, with(after.now(), first), {first.id});
    ASSERT_FALSE(after.records.back().fields.empty());
    storage->commitRoomWrites({{BUCKET, 5, 6, {}, {}, after.records}});

    expectEveryMomentReadBack(*database.openChangeLog({1'000'000'000}), after);
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryRecordsTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
