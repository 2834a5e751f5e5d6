// Finding a moment in a bucket's kept history: the change numbers may have gaps (a restored bucket, a
// purge) and several changes may share a millisecond, and a restore must still start right after the
// last change at or before the moment.

#include "history/change_log.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_migrations.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nubo::server {
namespace {

const std::string BUCKET = "00000000-0000-4000-8000-0000000000b1";

/// Makes the buckets, owned by ann, who is made first when she is not there yet.
void createBuckets(Storage& storage, const std::vector<std::string>& ids) {
    auto user = storage.findOrCreateUser("local", "ann", "ann", "u-ann", 1);
    for (const auto& id : ids) {
        storage.createBucket({id, "B", user.uid, 1}, "ann");
    }
}

class ChangeLogTest : public ::testing::TestWithParam<Backend> {};

TEST_P(ChangeLogTest, TheMomentIsTheLastChangeAtOrBeforeIt) {
    TestDatabase database(GetParam(), "change-log");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    createBuckets(*storage, {BUCKET, "00000000-0000-4000-8000-0000000000b2"});
    auto change = [](std::int64_t seq, TimeMs at) { return ChangeRecord{seq, at, {"u", false}, "[]", "{}"}; };
    // Numbers with gaps; 100 and 101 in the same millisecond; another bucket in between.
    RoomWrite write{BUCKET, 1, 40, {}, {}, {}};
    for (auto [seq, at] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {3, 10}, {4, 20}, {9, 100}, {10, 100}, {11, 130}, {40, 500}}) {
        write.history.push_back(change(seq, at));
    }
    storage->commitRoomWrites(
        {write, {"00000000-0000-4000-8000-0000000000b2", 1, 5, {}, {}, {change(5, 50)}}});
    auto log = database.openChangeLog({1'000'000});
    const std::vector<std::pair<TimeMs, std::int64_t>> cases = {
        {9, 0},    {10, 3},   {19, 3},   {20, 4},   {99, 4},    {100, 10},
        {129, 10}, {130, 11}, {499, 11}, {500, 40}, {9999, 40},
    };
    for (auto [at, seq] : cases) {
        EXPECT_EQ(log->seqAt(BUCKET, at), seq) << "at " << at;
    }
    EXPECT_EQ(log->seqAt("00000000-0000-4000-8000-0000000000b3", 1000), 0) << "a bucket with no history";
}

TEST_P(ChangeLogTest, PruningKeepsTheNewestChangesOfEachBucketAndNothingPastTheDays) {
    TestDatabase database(GetParam(), "change-log-prune");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    const std::string busy = BUCKET;
    const std::string quiet = "00000000-0000-4000-8000-0000000000b2";
    createBuckets(*storage, {busy, quiet});
    // Ten changes a minute apart in one bucket, two in the other; all inside the days kept but the first.
    const TimeMs minute = 60'000;
    const TimeMs now = 100 * minute;
    RoomWrite many{busy, 1, 10, {}, {}, {}};
    for (std::int64_t seq = 1; seq <= 10; ++seq) {
        TimeMs at = seq == 1 ? 1 : now - (10 - seq) * minute;
        many.history.push_back(ChangeRecord{seq, at, {"u", false}, "[]", "{}"});
    }
    RoomWrite few{quiet, 1, 2, {}, {}, {}};
    for (std::int64_t seq = 1; seq <= 2; ++seq) {
        few.history.push_back(ChangeRecord{seq, now, {"u", false}, "[]", "{}"});
    }
    storage->commitRoomWrites({many, few});

    // The days alone drop only the first change.
    database.openChangeLog({50 * minute})->purge(now);
    EXPECT_EQ(database.openChangeLog({50 * minute})->oldestKept(busy), 2);
    // Without history a shared database still keeps what is younger than the replay window.
    database.openChangeLog({0, 0, 5 * minute})->purge(now);
    EXPECT_EQ(database.openChangeLog({0})->oldestKept(busy), 5);
    // The count keeps the three newest of the busy bucket and leaves the quiet one whole.
    auto log = database.openChangeLog({50 * minute, 3});
    log->purge(now);
    EXPECT_EQ(log->oldestKept(busy), 8);
    EXPECT_EQ(log->oldestKept(quiet), 1);
    EXPECT_EQ(log->seqAt(busy, now), 10);
    EXPECT_EQ(log->oldestKept("00000000-0000-4000-8000-0000000000b3"), std::nullopt) << "no history";
}

TEST_P(ChangeLogTest, EachChangeListsTheTasksItTouched) {
    TestDatabase database(GetParam(), "change-log-ids");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    createBuckets(*storage, {BUCKET});
    struct Case {
        std::string taskIds;
        std::string before;
        std::string fields;
    };
    const std::vector<Case> cases = {
        {R"(["t1"])", "{}", R"({"t1":{"title":"a"}})"},                         // fields of one task
        {R"(["t1","t2"])", "{}", R"({"t1":{"title":"a"},"t2":{"pos":1}})"},     // of two
        {R"(["t2","t1"])", "{}", R"({"t1":{"title":"a"},"t2":{"pos":1}})"},     // in another order
        {R"(["t3"])", R"({"t3":null})", ""},                                    // made
        {R"(["t1","t4"])", R"({"t4":{"id":"t4"}})", R"({"t1":{"title":"b"}})"}, // one whole, one not
        {R"(["t1"])", R"({"t1":{"id":"t1"}})", R"({"t1":{"title":"c"}})"},      // whole, with fields
        {R"(["q\"1"])", "{}", R"({"q\"1":{"title":"d"}})"},                     // an id with a quote
        {R"(["t1"])", "{}", R"({"t10":{"title":"e"}})"},                        // fields of another task
        {R"(["t1"])", "{}", R"({"t1":{"title":"f"})"},                          // cut short
    };
    RoomWrite write{BUCKET, 1, static_cast<std::int64_t>(cases.size()), {}, {}, {}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto seq = static_cast<std::int64_t>(i + 1);
        write.history.push_back(
            ChangeRecord{seq, seq, {"u", false}, cases[i].taskIds, cases[i].before, {}, {}, cases[i].fields});
    }
    storage->commitRoomWrites({write});
    auto listed = database.openChangeLog({1'000'000})->list(BUCKET, std::nullopt, 50);
    ASSERT_EQ(listed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(listed[cases.size() - 1 - i].taskIds, cases[i].taskIds) << "case " << i;
    }
}

/// Long logs of two buckets written side by side: hundreds of change sets each, both buckets in every
/// commit, writes of one to twenty numbers that now and then log only their last (a change and its repair),
/// times shared by several changes, and a few changes the history does not list.
class InterleavedLogs {
public:
    struct Row {
        std::int64_t seq;
        TimeMs at;
        bool listed;
    };
    const std::vector<std::string> buckets = {BUCKET, "00000000-0000-4000-8000-0000000000b2"};
    std::vector<std::vector<Row>> rows = std::vector<std::vector<Row>>(2);
    std::vector<std::int64_t> stored = std::vector<std::int64_t>(2, 0);
    TimeMs now = 1000;

    /// The writes of one commit, one per bucket.
    std::vector<RoomWrite> nextCommit() {
        std::vector<RoomWrite> writes;
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            RoomWrite write{buckets[b], stored[b] + 1, stored[b] + 1 + pick(20), {}, {}, {}};
            for (std::int64_t seq = write.firstSeq; seq <= write.lastSeq; ++seq) {
                now += pick(3);
                if (pick(5) == 0 && seq < write.lastSeq) {
                    continue; // a number kept only under the next one
                }
                const bool listed = pick(9) != 0;
                rows[b].push_back({seq, now, listed});
                write.history.push_back(
                    ChangeRecord{seq, now, {"u-ann", false}, listed ? "[\"t\"]" : "[]", "{}", "o", "[]"});
            }
            stored[b] = write.lastSeq;
            writes.push_back(std::move(write));
        }
        return writes;
    }

    /// The history page by page, moments at and just before changes, the oldest change kept, and what
    /// another server replays, all as written.
    void expectReadBack(Storage& storage, ChangeLog& log) const {
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            const auto& bucket = buckets[b];
            const auto& kept = rows[b];
            std::vector<std::int64_t> expected;
            for (auto row = kept.rbegin(); row != kept.rend(); ++row) {
                if (row->listed) {
                    expected.push_back(row->seq);
                }
            }
            std::vector<std::int64_t> listed;
            std::optional<std::int64_t> before;
            for (;;) {
                auto page = log.list(bucket, before, 37);
                for (const auto& entry : page) {
                    listed.push_back(entry.seq);
                }
                if (page.size() < 37) {
                    break;
                }
                before = page.back().seq;
            }
            EXPECT_EQ(listed, expected) << bucket;

            auto lastAtOrBefore = [&kept](TimeMs moment) {
                std::int64_t last = 0;
                for (const auto& row : kept) {
                    last = row.at <= moment ? row.seq : last;
                }
                return last;
            };
            for (std::size_t i = 0; i < kept.size(); i += 7) {
                for (const TimeMs moment : {kept[i].at, kept[i].at - 1}) {
                    EXPECT_EQ(log.seqAt(bucket, moment), lastAtOrBefore(moment))
                        << bucket << " at " << moment;
                }
            }
            EXPECT_EQ(log.oldestKept(bucket), kept.front().seq) << bucket;

            const std::int64_t from = kept[kept.size() / 3].seq;
            std::vector<std::int64_t> replayed;
            for (const auto& change : storage.changesSince(bucket, from).changes) {
                replayed.push_back(change.seq);
            }
            std::vector<std::int64_t> after;
            for (const auto& row : kept) {
                if (row.seq > from) {
                    after.push_back(row.seq);
                }
            }
            EXPECT_EQ(replayed, after) << bucket;
        }
    }

private:
    std::int64_t pick(int n) { return static_cast<std::int64_t>(random_() % static_cast<unsigned>(n)); }
    std::mt19937 random_{11};
};

TEST_P(ChangeLogTest, LongInterleavedLogsAreReadBackByNumberAndMoment) {
    TestDatabase database(GetParam(), "change-log-long");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    InterleavedLogs logs;
    createBuckets(*storage, logs.buckets);
    for (int commit = 0; commit < 60; ++commit) {
        auto outcomes = storage->commitRoomWrites(logs.nextCommit());
        ASSERT_EQ(outcomes, std::vector<CommitOutcome>(2, CommitOutcome::Stored)) << "commit " << commit;
        if (commit % 10 == 0) {
            // A write of another kind in between, which the rooms' commits must not find in their way.
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 100 + commit);
            createBuckets(*storage, {id});
        }
    }
    logs.expectReadBack(*storage, *database.openChangeLog({1'000'000'000}));

    // Keeping at most 100 changes of each bucket drops the older rows and no newer one.
    auto pruned = database.openChangeLog({1'000'000'000, 100});
    pruned->purge(logs.now);
    for (std::size_t b = 0; b < logs.buckets.size(); ++b) {
        const auto& rows = logs.rows[b];
        const std::int64_t cut = logs.stored[b] - 100;
        const auto first =
            std::find_if(rows.begin(), rows.end(), [cut](const auto& row) { return row.seq > cut; });
        EXPECT_EQ(pruned->oldestKept(logs.buckets[b]), first->seq);
        EXPECT_EQ(pruned->seqAt(logs.buckets[b], rows.front().at), 0) << "the moment is no longer kept";
    }
}

TEST_P(ChangeLogTest, ADeletedBucketKeepsItsLogAndItGoesOnWhenTheBucketIsBack) {
    TestDatabase database(GetParam(), "change-log-deleted");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    InterleavedLogs logs;
    createBuckets(*storage, logs.buckets);
    for (int commit = 0; commit < 30; ++commit) {
        storage->commitRoomWrites(logs.nextCommit());
    }
    auto log = database.openChangeLog({1'000'000'000});
    const std::string& deleted = logs.buckets[0];
    const std::int64_t newest = log->list(deleted, std::nullopt, 1).at(0).seq;
    storage->deleteBucket(deleted);
    ASSERT_EQ(log->list(deleted, std::nullopt, 1).size(), 1u);
    EXPECT_EQ(log->list(deleted, std::nullopt, 1)[0].seq, newest);

    // Back as a restore brings it: made again under its id, its number where it was.
    createBuckets(*storage, {deleted});
    log->reinstate(deleted, "[]", logs.stored[0]);
    for (int commit = 0; commit < 30; ++commit) {
        ASSERT_EQ(storage->commitRoomWrites(logs.nextCommit()),
                  std::vector<CommitOutcome>(2, CommitOutcome::Stored));
    }
    logs.expectReadBack(*storage, *log);
}

TEST(SqliteChangeLogTest, ALogKeptBeforeItsRowsWereLinkedIsReadBackAndGoesOn) {
    TestDatabase database(Backend::Sqlite, "change-log-linked");
    // The rows as a server wrote them when every row had an index entry by bucket and number.
    InterleavedLogs logs;
    {
        sqlite::Database db(database.folder().file("nubo.db"));
        sqlite::migrateTo(db, 8);
        // One of the buckets is there when the links are made, the other is made after.
        db.exec("INSERT INTO users (uid, provider, provider_key, login, login_lower, created_at) "
                "VALUES ('u-ann', 'local', 'ann', 'ann', 'ann', 1)");
        db.prepare("INSERT INTO buckets (id, name, owner_uid, created_at) VALUES (?1, 'B', 'u-ann', 1)")
            .bindAll(logs.buckets[0])
            .run();
        auto insert = db.prepare("INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, "
                                 "before, origin, changes, wholes) VALUES (?1, ?2, ?3, 'u-ann', 0, ?4, '{}', "
                                 "'o', '[]', 0)");
        for (int commit = 0; commit < 40; ++commit) {
            for (const auto& write : logs.nextCommit()) {
                for (const auto& change : write.history) {
                    insert.reset();
                    insert.bindAll(write.bucketId, change.seq, change.at, change.taskIds).run();
                }
            }
        }
    }
    auto storage = database.openStorage();
    storage->createBucket({logs.buckets[1], "B", "u-ann", 1}, "ann");
    for (std::size_t b = 0; b < logs.buckets.size(); ++b) {
        database.execute("UPDATE buckets SET seq = " + std::to_string(logs.stored[b]) + " WHERE id = '" +
                             logs.buckets[b] + "'",
                         "");
    }
    for (int commit = 0; commit < 20; ++commit) {
        storage->commitRoomWrites(logs.nextCommit());
    }
    logs.expectReadBack(*storage, *database.openChangeLog({1'000'000'000}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeLogTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
