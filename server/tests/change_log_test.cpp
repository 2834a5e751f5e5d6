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
    auto log = database.openChangeLog(1'000'000);
    const std::vector<std::pair<TimeMs, std::int64_t>> cases = {
        {9, 0},    {10, 3},   {19, 3},   {20, 4},   {99, 4},    {100, 10},
        {129, 10}, {130, 11}, {499, 11}, {500, 40}, {9999, 40},
    };
    for (auto [at, seq] : cases) {
        EXPECT_EQ(log->seqAt(BUCKET, at), seq) << "at " << at;
    }
    EXPECT_EQ(log->seqAt("00000000-0000-4000-8000-0000000000b3", 1000), 0) << "a bucket with no history";
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeLogTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
