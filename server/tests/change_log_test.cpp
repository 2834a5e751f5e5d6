// Finding a moment in a bucket's kept history: the change numbers may have gaps (a restored bucket, a
// purge) and several changes may share a millisecond, and a restore must still start right after the
// last change at or before the moment.

#include "history/change_log.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nubo::server {
namespace {

const std::string BUCKET = "00000000-0000-4000-8000-0000000000b1";

class ChangeLogTest : public ::testing::TestWithParam<Backend> {};

TEST_P(ChangeLogTest, TheMomentIsTheLastChangeAtOrBeforeIt) {
    TestDatabase database(GetParam(), "change-log");
    SKIP_WITHOUT(database);
    auto storage = database.openStorage();
    auto user = storage->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
    storage->createBucket({BUCKET, "B1", user.uid, 1}, "ann");
    storage->createBucket({"00000000-0000-4000-8000-0000000000b2", "B2", user.uid, 1}, "ann");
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
    auto user = storage->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
    const std::string busy = BUCKET;
    const std::string quiet = "00000000-0000-4000-8000-0000000000b2";
    storage->createBucket({busy, "Busy", user.uid, 1}, "ann");
    storage->createBucket({quiet, "Quiet", user.uid, 1}, "ann");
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

INSTANTIATE_TEST_SUITE_P(Backends, ChangeLogTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
