// Group commit on a real database, on each backend: a batch that changes the same tasks several times, in
// several buckets, must leave on disk exactly what committing its writes one by one would, and run every
// follow-up in queue order after the batch is durable.

#include "rooms/committer.h"
#include "storage/storage.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <utility>

namespace nubo::server {
namespace {

constexpr const char* BUCKET_A = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* BUCKET_B = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* BUCKET_C = "cccccccc-0000-4000-8000-000000000003";

/// A loop that only collects what it is given, so a test decides when the loop turns.
Committer::Post postTo(std::vector<std::function<void()>>& loop) {
    return [&loop](std::function<void()> task) { loop.push_back(std::move(task)); };
}

class CommitterTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        SKIP_WITHOUT(database_);
        storage_ = database_.openStorage();
        auto user = storage_->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
        storage_->createBucket({BUCKET_A, "A", user.uid, 1}, "ann");
        storage_->createBucket({BUCKET_B, "B", user.uid, 1}, "ann");
        storage_->createBucket({BUCKET_C, "C", user.uid, 1}, "ann");
    }

    /// Queues `writes` before the loop turns, so they all form one batch; returns the order in which their
    /// follow-ups ran and what each learnt of its write. Writes named in `withdrawn` are withdrawn.
    std::vector<std::pair<int, CommitOutcome>> commitAsOneBatch(std::vector<RoomWrite> writes,
                                                                std::vector<std::size_t> withdrawn = {}) {
        std::vector<std::function<void()>> loop;
        Committer committer(*storage_, postTo(loop));
        std::vector<std::pair<int, CommitOutcome>> ran;
        auto gone = std::make_shared<std::atomic<bool>>(true);
        for (std::size_t i = 0; i < writes.size(); ++i) {
            bool isWithdrawn = std::find(withdrawn.begin(), withdrawn.end(), i) != withdrawn.end();
            committer.enqueue(
                {std::move(writes[i]),
                 [&ran, i](CommitOutcome outcome) { ran.emplace_back(static_cast<int>(i), outcome); },
                 isWithdrawn ? gone : nullptr});
        }
        while (!loop.empty()) {
            for (auto& task : std::exchange(loop, {})) {
                task();
            }
        }
        return ran;
    }

    /// Task id to stored body, and the bucket's number.
    std::pair<std::map<std::string, std::string>, std::int64_t> stored(const std::string& bucketId) {
        RoomData data = storage_->loadRoom(bucketId);
        std::map<std::string, std::string> bodies;
        for (const auto& json : data.taskJson) {
            bodies[json.substr(0, json.find(':'))] = json;
        }
        return {bodies, data.seq};
    }

    TestDatabase database_{GetParam(), "nubo-committer"}; // outlives the storage on it
    std::unique_ptr<Storage> storage_;
};

/// The stored "body" is just "<id>:<version>", so what is on disk shows which write won.
StoredTask task(const std::string& id, int version, double pos = 1000) {
    return {id, pos, 1, id + ":" + std::to_string(version)};
}

TEST_P(CommitterTest, ABatchStoresTheLastStateOfEachTaskAndTheHighestNumber) {
    std::vector<RoomWrite> writes = {
        {BUCKET_A, 1, 1, {task("t1", 1), task("t2", 1), task("t3", 1)}, {}},
        {BUCKET_B, 1, 1, {task("t1", 1)}, {}}, // the same task id in another bucket is another task
        {BUCKET_A, 2, 2, {task("t1", 2)}, {}}, // updated twice: the later version stays
        {BUCKET_A, 3, 3, {}, {"t2"}},          // created, then deleted
        {BUCKET_A, 4, 4, {}, {"t3"}},          // deleted, then created again
        {BUCKET_A, 5, 5, {task("t3", 5, 500)}, {}},
        {BUCKET_B, 2, 2, {task("t4", 2)}, {"t1"}}, // created and deleted in one write
        {BUCKET_A, 6, 6, {task("t1", 6)}, {}},
    };
    auto ran = commitAsOneBatch(writes);

    ASSERT_EQ(ran.size(), writes.size());
    for (std::size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i], std::make_pair(static_cast<int>(i), CommitOutcome::Stored)) << "follow-up " << i;
    }
    auto [a, seqA] = stored(BUCKET_A);
    EXPECT_EQ(seqA, 6);
    EXPECT_EQ(a, (std::map<std::string, std::string>{{"t1", "t1:6"}, {"t3", "t3:5"}}));
    auto [b, seqB] = stored(BUCKET_B);
    EXPECT_EQ(seqB, 2);
    EXPECT_EQ(b, (std::map<std::string, std::string>{{"t4", "t4:2"}}));
}

TEST_P(CommitterTest, AStaleBucketTakesNothingWhileTheOthersInItsBatchAreStored) {
    commitAsOneBatch({{BUCKET_A, 1, 7, {task("t1", 7)}, {}}});
    storage_->deleteBucket(BUCKET_C);
    // Numbers another server took first, and a bucket deleted while its changes waited: refused alone.
    auto ran = commitAsOneBatch({{BUCKET_A, 3, 3, {task("t2", 3)}, {}},
                                 {BUCKET_B, 1, 1, {task("t9", 1)}, {}},
                                 {BUCKET_C, 1, 1, {task("t9", 1)}, {}}});
    EXPECT_EQ(ran, (std::vector<std::pair<int, CommitOutcome>>{
                       {0, CommitOutcome::Stale}, {1, CommitOutcome::Stored}, {2, CommitOutcome::Stale}}));
    EXPECT_EQ(stored(BUCKET_A),
              std::make_pair(std::map<std::string, std::string>{{"t1", "t1:7"}}, std::int64_t{7}));
    EXPECT_EQ(stored(BUCKET_B),
              std::make_pair(std::map<std::string, std::string>{{"t9", "t9:1"}}, std::int64_t{1}));

    // A withdrawn write is left out of its batch; the write numbered again in its place is stored.
    ran =
        commitAsOneBatch({{BUCKET_A, 8, 8, {task("t2", 8)}, {}}, {BUCKET_A, 8, 8, {task("t3", 8)}, {}}}, {0});
    EXPECT_EQ(ran, (std::vector<std::pair<int, CommitOutcome>>{{0, CommitOutcome::Stale},
                                                               {1, CommitOutcome::Stored}}));
    EXPECT_EQ(
        stored(BUCKET_A),
        std::make_pair(std::map<std::string, std::string>{{"t1", "t1:7"}, {"t3", "t3:8"}}, std::int64_t{8}));
}

TEST_P(CommitterTest, OnALoopATurnCommitsEverythingQueuedAndStopCommitsTheRestHere) {
    std::vector<std::function<void()>> loop; // the turn's tasks, run when the test says
    Committer committer(*storage_, postTo(loop));
    std::vector<std::pair<int, bool>> ran;
    auto note = [&ran](int i) {
        return [&ran, i](CommitOutcome outcome) { ran.emplace_back(i, outcome == CommitOutcome::Stored); };
    };

    committer.enqueue({RoomWrite{BUCKET_A, 1, 1, {task("t1", 1)}, {}, {}}, note(0)});
    committer.enqueue({std::nullopt, note(1)});
    committer.enqueue({RoomWrite{BUCKET_A, 2, 2, {task("t1", 2)}, {}, {}}, note(2)});
    ASSERT_EQ(loop.size(), 1u) << "one hand-over for everything queued before the loop turns";
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(stored(BUCKET_A).second, 0) << "nothing is written before the loop runs the batch";

    std::exchange(loop, {}).front()();
    EXPECT_EQ(ran, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));
    EXPECT_EQ(stored(BUCKET_A),
              std::make_pair(std::map<std::string, std::string>{{"t1", "t1:2"}}, std::int64_t{2}));

    // A loop that no longer turns: stop commits what waits on the calling thread, then refuses more.
    committer.enqueue({RoomWrite{BUCKET_A, 3, 3, {task("t2", 3)}, {}, {}}, note(3)});
    committer.stop();
    committer.enqueue({RoomWrite{BUCKET_A, 4, 4, {task("t3", 4)}, {}, {}}, note(4)});
    EXPECT_EQ(ran.back(), std::make_pair(3, true));
    EXPECT_EQ(ran.size(), 4u);
    EXPECT_EQ(stored(BUCKET_A).second, 3);
    EXPECT_EQ(stored(BUCKET_A).first.count("t3"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CommitterTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
