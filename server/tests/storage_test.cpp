// What both backends must keep alike: values that come back exactly as stored (positions to the last
// bit, text in any script), rows in the order the server relies on, and the one-time steps that must
// succeed once only.

#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

namespace nubo::server {
namespace {

// SetUp creates this bucket, owned by ann, so every test starts with one bucket that has one
// member.
constexpr const char* BUCKET = "dddddddd-0000-4000-8000-000000000004";

// Each test below runs once per Backend through the instantiation at the end, once on SQLite and
// once on PostgreSQL.
class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    // The skip comes first, so nothing opens a store on a backend that is not there.
    void SetUp() override {
        SKIP_WITHOUT(database_);
        storage_ = database_.openStorage();
        store_ = database_.openIdentityStore();
        ann_ = storage_->findOrCreateUser("local", "ann", "Ann", "u-ann", 1);
        storage_->createBucket({BUCKET, "D", ann_.uid, 1}, "Ann");
    }

    // Declared before the stores, so it is destroyed after them: the stores close before the
    // folder is removed or the PostgreSQL database is dropped.
    TestDatabase database_{GetParam(), "nubo-storage"};
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<IdentityStore> store_;
    UserRecord ann_;
};

// Expected order by position: -2.5, 1e-300, 0.30000000000000004, 1/3, the next double above 1/3,
// the three at 0.5, then the large value. Its literal rounds to 2^53, the edge of exactly stored
// integers.
TEST_P(StorageTest, TasksComeBackExactlyAndInPositionOrder) {
    // Positions between neighbours get ever closer; a rounded one would reorder or merge tasks.
    const std::vector<std::pair<std::string, double>> tasks = {
        {"t-tiny", 1e-300},
        {"t-sum", 0.1 + 0.2},
        {"t-third", 1.0 / 3.0},
        {"t-negative", -2.5},
        {"t-large", 9007199254740993.0},
        {"t-next", std::nextafter(1.0 / 3.0, 1.0)},
    };
    // The write claims numbers 1 through 7, so the room's number must come back as 7.
    RoomWrite write{BUCKET, 1, 7, {}, {}, {}};
    for (const auto& [id, pos] : tasks) {
        // The body carries quotes, a backslash, text beyond ASCII, and what an array's text form would
        // read as structure or as NULL.
        write.upserts.push_back({id, pos, 5, R"({"id":")" + id + R"(","title":"\"ß✓😀\\ {a,b} NULL"})"});
    }
    // Equal positions fall back to creation time, then id.
    write.upserts.push_back({"t-b-same", 0.5, 9, R"({"id":"t-b-same"})"});
    // Inserted out of id order, so the order checked below can only come from sorting.
    write.upserts.push_back({"t-a-same", 0.5, 9, R"({"id":"t-a-same"})"});
    // Its third field, 8, is lower than the others' 9, so it sorts before both despite its id.
    write.upserts.push_back({"t-c-earlier", 0.5, 8, R"({"id":"t-c-earlier"})"});
    storage_->commitRoomWrites({write});

    RoomData data = storage_->loadRoom(BUCKET);
    EXPECT_EQ(data.seq, 7);
    std::vector<std::string> ids;
    for (const auto& json : data.taskJson) {
        // Every body begins with {"id":", which is 7 characters, so the id runs from index 7 to
        // the next quote; {"id":"t-sum",... gives t-sum.
        ids.push_back(json.substr(7, json.find('"', 7) - 7));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"t-negative", "t-tiny", "t-sum", "t-third", "t-next",
                                             "t-c-earlier", "t-a-same", "t-b-same", "t-large"}));
    // The full body is compared byte for byte, so no escape or non-ASCII character may be
    // rewritten on the way.
    EXPECT_EQ(data.taskJson[0], R"({"id":"t-negative","title":"\"ß✓😀\\ {a,b} NULL"})");
}

// The trigger serves SQLite and the check constraint serves PostgreSQL. Both writes go in one
// call, so the refusal in the second must undo the first as well.
TEST_P(StorageTest, AFailedGroupCommitStoresNothingAndTheNextOneGoesThrough) {
    // The database refuses one task of the group; the whole group must go, with its number and history.
    database_.execute("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = 'refused' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                      "ALTER TABLE tasks ADD CONSTRAINT refuse CHECK (id <> 'refused')");
    // A history entry for number 1, carried by the first write of the group.
    const ChangeRecord change{1, 10, {ann_.uid, false}, R"(["kept"])", R"({"kept":null})"};
    EXPECT_THROW(
        storage_->commitRoomWrites({{BUCKET, 1, 1, {{"kept", 1, 1, R"({"id":"kept"})"}}, {}, {change}},
                                    {BUCKET, 2, 2, {{"refused", 2, 1, R"({"id":"refused"})"}}, {}, {}}}),
        StorageError);
    RoomData data = storage_->loadRoom(BUCKET);
    // Number 0 shows that the room's stored number was not advanced by the first write.
    EXPECT_EQ(data.seq, 0);
    EXPECT_TRUE(data.taskJson.empty());
    // History must roll back with the tasks, so the change log stays empty too.
    EXPECT_TRUE(database_.openChangeLog({1'000'000})->list(BUCKET, std::nullopt, 10).empty());

    // The failed group claimed no number, so a write starting at 1 is accepted again.
    storage_->commitRoomWrites({{BUCKET, 1, 3, {{"kept", 1, 1, R"({"id":"kept"})"}}, {}, {}}});
    data = storage_->loadRoom(BUCKET);
    EXPECT_EQ(data.seq, 3);
    EXPECT_EQ(data.taskJson, std::vector<std::string>{R"({"id":"kept"})"});
}

// A write is stored only when its first number is exactly one past the stored one. Otherwise it is
// reported Stale and changes nothing.
TEST_P(StorageTest, OnlyAWriteFollowingTheStoredNumberIsStoredAndTheLogReplaysIt) {
    // Each record's origin is the given text, and its change list deletes the task numbered like
    // it.
    auto logged = [](std::int64_t seq, const std::string& origin) {
        return ChangeRecord{seq,
                            seq,
                            {"u-ann", false},
                            "[]",
                            "{}",
                            origin,
                            R"([{"op":"delete","taskId":"t)" + std::to_string(seq) + R"("}])"};
    };
    // Covers first through last with one task named after the last number, whose body is the
    // origin text, plus one history record per number.
    auto write = [&](std::int64_t first, std::int64_t last, const std::string& origin) {
        RoomWrite w{BUCKET, first, last, {{"t" + std::to_string(last), 1, 1, origin}}, {}, {}};
        for (auto seq = first; seq <= last; ++seq) {
            w.history.push_back(logged(seq, origin));
        }
        return w;
    };
    // Each write against the number stored when it commits, as two servers would race for it.
    const std::vector<std::tuple<RoomWrite, CommitOutcome, std::int64_t>> cases = {
        {write(1, 1, R"(c-one "q", {b} \ NULL)"), CommitOutcome::Stored, 1},
        {write(1, 2, "c-two"), CommitOutcome::Stale, 1},   // its first number is taken
        {write(3, 3, "c-gap"), CommitOutcome::Stale, 1},   // would leave a gap
        {write(2, 3, "server"), CommitOutcome::Stored, 3}, // a change and its repair
    };
    // Trace from number 0: (1,1) is stored, giving 1; (1,2) starts at a taken number; (3,3) would
    // skip 2; (2,3) starts at 2 and is stored, giving 3.
    for (const auto& [w, outcome, seq] : cases) {
        EXPECT_EQ(storage_->commitRoomWrites({w}), std::vector<CommitOutcome>{outcome})
            << w.history[0].origin;
        RoomData data = storage_->loadRoom(BUCKET);
        EXPECT_EQ(data.seq, seq) << w.history[0].origin;
        // The room holds t1 while its number is 1, and t1 and t3 once it is 3.
        EXPECT_EQ(data.taskJson.size(), seq == 1 ? 1u : 2u) << "a stale write stores no task";
    }

    // Only records after number 1 come back: 2 and 3, both from the write with origin "server".
    ChangesSince since = storage_->changesSince(BUCKET, 1);
    EXPECT_TRUE(since.bucketExists);
    EXPECT_EQ(since.seq, 3);
    ASSERT_EQ(since.changes.size(), 2u);
    EXPECT_EQ(since.changes[0].seq, 2);
    EXPECT_EQ(since.changes[0].origin, "server");
    EXPECT_EQ(since.changes[1].changes, R"([{"op":"delete","taskId":"t3"}])");
    // Reading from 0 returns record 1, whose origin must keep its quotes, braces, backslash and
    // NULL word.
    EXPECT_EQ(storage_->changesSince(BUCKET, 0).changes.front().origin, R"(c-one "q", {b} \ NULL)");
    EXPECT_FALSE(storage_->changesSince("ffffffff-0000-4000-8000-000000000006", 0).bucketExists);

    // Several rooms' reads in one go answer as each read alone, in the order asked.
    const std::vector<SinceNumber> asked = {
        {BUCKET, 1}, {"ffffffff-0000-4000-8000-000000000006", 0}, {BUCKET, 3}};
    // The unknown bucket sits between two reads of the same bucket, so a batched answer has to
    // keep its slot.
    const std::vector<ChangesSince> each = storage_->changesSinceEach(asked);
    ASSERT_EQ(each.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const ChangesSince alone = storage_->changesSince(asked[i].bucketId, asked[i].seq);
        EXPECT_EQ(each[i].bucketExists, alone.bucketExists) << i;
        EXPECT_EQ(each[i].seq, alone.seq) << i;
        ASSERT_EQ(each[i].changes.size(), alone.changes.size()) << i;
        for (std::size_t c = 0; c < alone.changes.size(); ++c) {
            EXPECT_EQ(each[i].changes[c].seq, alone.changes[c].seq);
            EXPECT_EQ(each[i].changes[c].origin, alone.changes[c].origin);
            EXPECT_EQ(each[i].changes[c].changes, alone.changes[c].changes);
        }
    }
    // Reading from 3, the newest number, finds nothing after it.
    EXPECT_EQ(each[0].changes.size(), 2u);
    EXPECT_TRUE(each[2].changes.empty());
}

TEST_P(StorageTest, MembersInvitesAndTheirOrder) {
    auto bob = storage_->findOrCreateUser("local", "bob", "Bob", "u-bob", 2);
    auto cid = storage_->findOrCreateUser("local", "cid", "Cid", "u-cid", 3);
    // The second call matches the existing user by login, so its different uid argument is not
    // used.
    EXPECT_EQ(storage_->findOrCreateUser("local", "bob", "BOB", "u-other", 4).uid, bob.uid) << "found again";
    // The lookup ignores case, and the record now carries the name given in the second call.
    EXPECT_EQ(storage_->findUserByLogin("bOb")->login, "BOB") << "case-insensitive, renamed";

    storage_->createInvite({"i-1", BUCKET, "", ann_.uid, "", bob.uid, "", 10});
    storage_->createBucket({"eeeeeeee-0000-4000-8000-000000000005", "E", cid.uid, 11}, "Cid");
    storage_->createInvite({"i-2", "eeeeeeee-0000-4000-8000-000000000005", "", cid.uid, "", bob.uid, "", 12});
    // i-2 has the later time, 12 against 10, so it comes first.
    auto invites = storage_->listInvitesFor(bob.uid);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[0].id, "i-2") << "newest first";
    // The bucket's name and the sender's name come back with each invite.
    EXPECT_EQ(invites[1].bucketName, "D");
    EXPECT_EQ(invites[1].fromUsername, "Ann");
    EXPECT_TRUE(storage_->hasPendingInvite(BUCKET, bob.uid));

    EXPECT_TRUE(storage_->acceptInvite("i-1", "Bob", 20));
    // A second accept of the same invite fails.
    EXPECT_FALSE(storage_->acceptInvite("i-1", "Bob", 21)) << "an invite is spent once";
    EXPECT_EQ(storage_->memberRole(BUCKET, bob.uid), Role::Member);
    EXPECT_EQ(storage_->memberRole(BUCKET, ann_.uid), Role::Owner);
    // cid owns another bucket but was never invited to this one.
    EXPECT_EQ(storage_->memberRole(BUCKET, cid.uid), std::nullopt);

    auto members = storage_->listMembers(BUCKET);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].uid, ann_.uid) << "the owner first";
    EXPECT_EQ(members[1].username, "BOB") << "under the login known now";
    // bob only accepted i-1, so only BUCKET is listed, with ann and bob as members.
    auto listed = storage_->listBuckets(bob.uid);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].memberCount, 2);
    EXPECT_FALSE(listed[0].isOwner);

    EXPECT_TRUE(storage_->removeMember(BUCKET, bob.uid));
    // Removing someone who is no longer a member reports false.
    EXPECT_FALSE(storage_->removeMember(BUCKET, bob.uid));
    storage_->deleteBucket("eeeeeeee-0000-4000-8000-000000000005");
    // Deleting the bucket removes i-2, bob's only invite left.
    EXPECT_TRUE(storage_->listInvitesFor(bob.uid).empty()) << "a bucket's invites go with it";
}

TEST_P(StorageTest, OneTimeSecretsWorkOnce) {
    // Agent tokens: one per user, a replaced one no longer opens anything.
    storage_->setAgentToken(ann_.uid, "agent-1", 10);
    // Setting a second token for the same user replaces the first.
    storage_->setAgentToken(ann_.uid, "agent-2", 11);
    EXPECT_EQ(storage_->useAgentToken("agent-1", 12), std::nullopt);
    EXPECT_EQ(storage_->useAgentToken("agent-2", 13), ann_.uid);
    // The successful use at 13 is recorded as the token's last use.
    EXPECT_EQ(storage_->agentToken(ann_.uid)->lastUsed, 13);

    // Refresh tokens rotate; one presented again ends its session.
    store_->createSession("s-1", ann_.uid, "r-1", 100, 1000);
    // r-1 is exchanged for r-2.
    EXPECT_EQ(store_->rotateRefreshToken("r-1", "r-2", 200, 1200).outcome, RefreshOutcome::Rotated);
    // Showing r-1 again is reported as reuse.
    EXPECT_EQ(store_->rotateRefreshToken("r-1", "r-x", 300, 1300).outcome, RefreshOutcome::Reused);
    // After the reuse, r-2 is unknown too, so the whole session has ended.
    EXPECT_EQ(store_->rotateRefreshToken("r-2", "r-3", 400, 1400).outcome, RefreshOutcome::Unknown);
    store_->createSession("s-2", ann_.uid, "r-4", 100, 500);
    // This session's last argument is 500, and a rotation at exactly 500 counts as expired.
    EXPECT_EQ(store_->rotateRefreshToken("r-4", "r-5", 500, 1500).outcome, RefreshOutcome::Expired);
    EXPECT_TRUE(store_->revokeSession("r-4", 600));
    // A second revoke of the same session finds nothing.
    EXPECT_FALSE(store_->revokeSession("r-4", 700));

    store_->createDesktopToken("d-1", ann_.uid, 1000);
    // Spent at 999, just before the expiry of 1000; the second spend finds nothing.
    EXPECT_EQ(store_->spendDesktopToken("d-1", 999), ann_.uid);
    EXPECT_EQ(store_->spendDesktopToken("d-1", 999), std::nullopt);

    // The login index moves with a renamed GitHub login and keeps what the profile said.
    store_->setOnboarded(ann_.uid);
    store_->setDetails(ann_.uid, {false, "ann-gh", "Ann Example", std::nullopt, std::nullopt, std::nullopt});
    store_->indexLogin(ann_.uid, "Ann-GH", std::nullopt);
    // The third argument names the login being replaced, so the old index entry goes.
    store_->indexLogin(ann_.uid, "ann-new", "Ann-GH");
    EXPECT_EQ(store_->findLogin("ANN-NEW")->uid, ann_.uid);
    EXPECT_EQ(store_->findLogin("ann-gh"), std::nullopt);
    auto profile = store_->profile(ann_.uid);
    EXPECT_TRUE(profile.onboarded);
    EXPECT_EQ(profile.name, "Ann Example");
    // Fields left as nullopt in setDetails come back empty.
    EXPECT_EQ(profile.email, std::nullopt);
}

TEST_P(StorageTest, SignInStateIsTakenOnceExpiresAndStaysBounded) {
    // The arguments are the state, its verifier, return path and expiry, the current time, and a
    // bound of 3 pending states.
    store_->beginSignIn("state-1", {"verifier-1", "/app?x=1", 1000}, 0, 3);
    auto taken = store_->takeSignIn("state-1", 999);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->codeVerifier, "verifier-1");
    EXPECT_EQ(taken->returnPath, "/app?x=1");
    EXPECT_EQ(store_->takeSignIn("state-1", 999), std::nullopt) << "a state is good once";
    store_->beginSignIn("state-late", {"v", "/app", 500}, 0, 3);
    // An expiry of 500 is already past at 500.
    EXPECT_EQ(store_->takeSignIn("state-late", 500), std::nullopt) << "expired";

    // Starting one more sign-in drops those that have expired by then, and the oldest past the bound.
    store_->beginSignIn("state-short", {"v", "/app", 100}, 0, 3);
    for (const char* state : {"state-a", "state-b", "state-c"}) {
        store_->beginSignIn(state, {"v", "/app", 1000}, 200, 3);
    }
    // 50 is before this state's expiry of 100, so nothing here can only mean it was dropped when
    // later sign-ins began at 200.
    EXPECT_EQ(store_->takeSignIn("state-short", 50), std::nullopt);
    store_->beginSignIn("state-d", {"v", "/app", 1000}, 200, 3);
    // With the bound at 3, starting state-d drops state-a, the oldest.
    EXPECT_EQ(store_->takeSignIn("state-a", 300), std::nullopt) << "the oldest went first";
    for (const char* state : {"state-b", "state-c", "state-d"}) {
        EXPECT_TRUE(store_->takeSignIn(state, 300)) << state;
    }

    // Issued at 0 with a 60 ms lifetime and a bound of 3.
    store_->createSignInCode("code-1", ann_.uid, 0, 60, 3);
    store_->createSignInCode("code-2", ann_.uid, 0, 60, 3);
    EXPECT_EQ(store_->redeemSignInCode("code-1", 59), ann_.uid);
    EXPECT_EQ(store_->redeemSignInCode("code-1", 59), std::nullopt) << "a code is spent once";
    EXPECT_EQ(store_->redeemSignInCode("code-2", 60), std::nullopt) << "expired";
    // The failed redeem at 60 spent code-2, so even an earlier time no longer works.
    EXPECT_EQ(store_->redeemSignInCode("code-2", 0), std::nullopt) << "an expired code is spent too";
    for (const char* code : {"code-a", "code-b", "code-c", "code-d"}) {
        store_->createSignInCode(code, ann_.uid, 0, 60, 3);
    }
    // code-1 and code-2 are spent, so code-a through code-d make four, one past the bound, and
    // code-a is dropped.
    EXPECT_EQ(store_->redeemSignInCode("code-a", 1), std::nullopt) << "the oldest went first";
    EXPECT_EQ(store_->redeemSignInCode("code-d", 1), ann_.uid);
}

// The window slides: at 100 the use at 0 has left it, so one use is free, leaving 10 and 100
// inside. At 105 the next slot opens when the use at 10 leaves, at 110. A fixed window reset at
// 100 would have granted 105.
TEST_P(StorageTest, AllowancesSlideWithTheirWindow) {
    struct Case {
        const char* key;
        TimeMs at;
        bool granted;
        TimeMs retryAt;
    };
    // Two uses per 100 ms for each key.
    const std::vector<Case> cases = {
        {"invite u1", 0, true, 0},      {"invite u1", 10, true, 0},    {"invite u1", 20, false, 100},
        {"invite u2", 20, true, 0},     {"invite u1", 99, false, 100}, {"invite u1", 100, true, 0},
        {"invite u1", 105, false, 110}, {"invite u1", 110, true, 0},
    };
    for (const auto& [key, at, granted, retryAt] : cases) {
        Allowance allowance = store_->takeAllowance(key, 2, 100, at);
        EXPECT_EQ(allowance.granted, granted) << key << " at " << at;
        if (!granted) {
            EXPECT_EQ(allowance.retryAt, retryAt) << key << " at " << at;
        }
    }
}

// Each round uses a fresh key with room for one use, so exactly one caller per round may succeed,
// 20 in all.
TEST_P(StorageTest, AllowancesHoldUnderConcurrentUse) {
    // A count read apart from its update would let several callers take the last use at once. Rounds of
    // callers released together, each round on a key of its own with room for one use.
    constexpr int ROUNDS = 20;
    constexpr int CALLERS = 4;
    std::atomic<int> granted = 0;
    // Blocks all four callers until each has arrived, then resets itself for the next round.
    std::barrier roundStart(CALLERS);
    std::vector<std::thread> callers;
    callers.reserve(CALLERS);
    for (int i = 0; i < CALLERS; ++i) {
        callers.emplace_back([this, &granted, &roundStart] {
            for (int round = 0; round < ROUNDS; ++round) {
                roundStart.arrive_and_wait();
                if (store_->takeAllowance("invite " + std::to_string(round), 1, 60'000, 1'000).granted) {
                    ++granted;
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(granted, ROUNDS);
}

// backendName names the instances Sqlite and Postgres.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
