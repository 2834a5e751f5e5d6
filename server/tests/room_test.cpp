// A room on a real SQLite file (and, for two servers, on either backend), with peers that only record what
// they are sent and a loop the test turns by hand.

#include "history/change_log.h"
#include "rooms/room.h"

#include "native/native_host.h"
#include "storage/storage.h"
#include "sync/room_messages.h"
#include "tests/test_database.h"
#include "tests/test_folder.h"

#include <gtest/gtest.h>

#include <utility>

namespace nubo::server {
namespace {

constexpr const char* BUCKET = "cccccccc-0000-4000-8000-000000000003";

class RecordingPeer final : public RoomPeer {
public:
    void send(std::shared_ptr<const std::string> text) override { texts.push_back(*text); }
    void close(std::uint16_t code, std::string_view) override {
        open = false;
        closeCode = code;
    }
    bool isOpen() const override { return open; }

    std::size_t count(std::string_view type) const {
        std::string marker = "{\"type\":\"" + std::string(type) + "\"";
        std::size_t n = 0;
        for (const auto& text : texts) {
            n += text.rfind(marker, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::vector<std::string> texts;
    bool open = true;
    std::uint16_t closeCode = 0;
    /// A connection holds its room while it is open, as the transport's does.
    std::shared_ptr<Room> room;
};

class RoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage_ = openSqliteStorage(folder_.file("nubo.db"));
        auto user = storage_->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
        storage_->createBucket({BUCKET, "C", user.uid, 1}, "ann");
        committer_ = std::make_unique<Committer>(
            *storage_, [this](std::function<void()> task) { loop_.push_back(std::move(task)); });
    }

    std::shared_ptr<Room> makeRoom(std::size_t taskCount) {
        TaskList tasks;
        for (std::size_t i = 0; i < taskCount; ++i) {
            Task task;
            char id[48];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
            task.id = id;
            task.title = "a task of a bucket that makes a large snapshot";
            task.pos = 1000.0 * static_cast<double>(i + 1);
            tasks.push_back(makeTask(std::move(task)));
        }
        return std::make_shared<Room>(BUCKET, std::move(tasks), 0, *storage_, *committer_, clock_, calendar_,
                                      [] {});
    }

    void turn() {
        while (!loop_.empty()) {
            for (auto& task : std::exchange(loop_, {})) {
                task();
            }
        }
    }

    TestFolder folder_{"room-test"};
    std::unique_ptr<Storage> storage_;
    std::vector<std::function<void()>> loop_;
    std::unique_ptr<Committer> committer_;
    SystemClock clock_;
    LocalCalendar calendar_;
};

TEST_F(RoomTest, APeerAndItsRoomAreFreedOnceTheTransportLetsGo) {
    auto room = makeRoom(3);
    auto peer = std::make_shared<RecordingPeer>();
    peer->room = room;
    room->join(peer, "u-ann", "c1");
    turn();
    ASSERT_EQ(peer->count("snapshot"), 1u);

    std::weak_ptr<RecordingPeer> peerLeft = peer;
    std::weak_ptr<Room> roomLeft = room;
    peer.reset();
    room.reset();
    EXPECT_TRUE(peerLeft.expired());
    EXPECT_TRUE(roomLeft.expired());
}

TEST_F(RoomTest, ABurstOfRefusedMessagesGetsEachItsErrorAndOneSnapshot) {
    auto room = makeRoom(200);
    auto peer = std::make_shared<RecordingPeer>();
    room->join(peer, "u-ann", "c1");
    turn();
    peer->texts.clear();

    for (int burst = 1; burst <= 2; ++burst) {
        for (int i = 0; i < 1000; ++i) {
            room->receive(peer, "c1", "{}");
        }
        turn();
        EXPECT_EQ(peer->count("error"), 1000u * static_cast<std::size_t>(burst));
        EXPECT_EQ(peer->count("snapshot"), static_cast<std::size_t>(burst)) << "one per burst";
    }

    // A refusal quotes at most a short piece of what it refuses.
    room->receive(peer, "c1", R"({"type":")" + std::string(100000, 'x') + R"("})");
    turn();
    EXPECT_LT(peer->texts[peer->texts.size() - 2].size(), 1000u);
    room->leave(peer.get());
}

/// What a client makes of what it was sent: its list, and the number of every patch it applied.
struct ClientView {
    TaskList tasks;
    std::vector<std::int64_t> seqs;
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& task : tasks) {
            out.push_back(task->title);
        }
        return out;
    }
};

ClientView viewOf(const RecordingPeer& peer) {
    ClientView view;
    for (const auto& text : peer.texts) {
        auto message = parseRoomMessage(text);
        EXPECT_TRUE(message) << text;
        if (!message || !message.value->seq) {
            continue;
        }
        if (message.value->type == RoomMessageType::Snapshot) {
            view.tasks = *message.value->tasks;
        } else if (message.value->type == RoomMessageType::Patch) {
            view.tasks = applyPatches(view.tasks, message.value->changes);
            view.seqs.push_back(*message.value->seq);
        }
    }
    return view;
}

std::string createText(const std::string& id, const std::string& title, double pos) {
    Task task;
    task.id = id;
    task.title = title;
    task.pos = pos;
    RoomMessage message;
    message.type = RoomMessageType::Patch;
    message.changes.push_back(TaskChange::create(makeTask(std::move(task))));
    return roomMessageText(message);
}

// What each way of keeping the log stores of a change set the server had to mend: the sender's change and
// the repair are numbered apart, and a server alone on its database logs only the step its history lists.
TEST_F(RoomTest, EachWayOfKeepingTheLogStoresAMendedChangeAsItsReadersNeed) {
    struct Case {
        HistoryKeeping keeping;
        std::vector<std::int64_t> replayable;
        std::vector<std::int64_t> listed;
    };
    const std::vector<Case> cases = {
        {HistoryKeeping::Keep, {1, 2}, {2}},
        {HistoryKeeping::ChangesOnly, {1, 2}, {}},
        {HistoryKeeping::HistoryOnly, {}, {2}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string bucket = "cccccccc-0000-4000-8000-00000000010" + std::to_string(n++);
        storage_->createBucket({bucket, "C", "u-ann", 1}, "ann");
        auto room = std::make_shared<Room>(
            bucket, TaskList{}, 0, *storage_, *committer_, clock_, calendar_, [] {}, c.keeping);
        auto ann = std::make_shared<RecordingPeer>();
        room->join(ann, "u-ann", "c-ann");
        turn();
        // The first task of a list at depth 2: the server mends it to depth 0.
        Task task;
        task.id = "00000000-0000-4000-8000-00000000000a";
        task.title = "too deep";
        task.depth = 2;
        task.pos = 1000;
        RoomMessage message;
        message.type = RoomMessageType::Patch;
        message.changes.push_back(TaskChange::create(makeTask(std::move(task))));
        room->receive(ann, "c-ann", roomMessageText(message));
        turn();
        EXPECT_EQ(room->storedSeq(), 2);

        std::vector<std::int64_t> replayable;
        for (const auto& change : storage_->changesSince(bucket, 0).changes) {
            if (!change.changes.empty()) {
                replayable.push_back(change.seq);
            }
        }
        EXPECT_EQ(replayable, c.replayable) << static_cast<int>(c.keeping);
        std::vector<std::int64_t> listed;
        for (const auto& entry :
             openSqliteChangeLog(folder_.file("nubo.db"), {1'000'000})->list(bucket, {}, 10)) {
            listed.push_back(entry.seq);
        }
        EXPECT_EQ(listed, c.listed) << static_cast<int>(c.keeping);
        room->leave(ann.get());
    }
}

/// One server's side of a shared database: its storage, and a committer on a loop the test turns.
struct ServerSide {
    explicit ServerSide(std::unique_ptr<Storage> opened)
        : storage(std::move(opened)),
          committer(*storage, [this](std::function<void()> task) { loop.push_back(std::move(task)); }) {}
    void turn() {
        while (!loop.empty()) {
            for (auto& task : std::exchange(loop, {})) {
                task();
            }
        }
    }
    std::unique_ptr<Storage> storage;
    std::vector<std::function<void()>> loop;
    Committer committer;
};

// Two rooms of one bucket on one database, each with its own committer and loop: two servers. On SQLite
// the second server's write comes back stale and its room catches up before storing again; on
// PostgreSQL the commit itself hands the room what the first stored and stores the write made again.
class TwoServersTest : public ::testing::TestWithParam<std::tuple<Backend, HistoryKeeping>> {};

TEST_P(TwoServersTest, ChangesSentAtOnceOnBothAreNumberedOnceAndEveryClientConverges) {
    const auto [backend, keeping] = GetParam();
    TestDatabase database(backend, "two-servers");
    SKIP_WITHOUT(database);
    ServerSide one(database.openStorage());
    ServerSide two(database.openStorage());
    auto user = one.storage->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
    one.storage->createBucket({BUCKET, "C", user.uid, 1}, "ann");
    SystemClock clock;
    LocalCalendar calendar;
    // With the log off on the first server, or keeping only its history, the second cannot replay and
    // takes the stored list whole.
    auto first = std::make_shared<Room>(
        BUCKET, TaskList{}, 0, *one.storage, one.committer, clock, calendar, [] {}, keeping);
    auto second = std::make_shared<Room>(
        BUCKET, TaskList{}, 0, *two.storage, two.committer, clock, calendar, [] {},
        HistoryKeeping::ChangesOnly);
    auto ann = std::make_shared<RecordingPeer>();
    auto bob = std::make_shared<RecordingPeer>();
    first->join(ann, "u-ann", "c-ann");
    second->join(bob, "u-ann", "c-bob");
    one.turn();
    two.turn();

    // Both send before either server commits; the first to commit takes number 1.
    first->receive(ann, "c-ann", createText("00000000-0000-4000-8000-00000000000a", "from ann", 1000));
    second->receive(bob, "c-bob", createText("00000000-0000-4000-8000-00000000000b", "from bob", 2000));
    second->receive(bob, "c-bob", createText("00000000-0000-4000-8000-00000000000c", "bob again", 3000));
    one.turn();
    two.turn(); // catches up with 1, then stores its own as 2 and 3
    EXPECT_EQ(second->storedSeq(), 3);
    first->heard(3);
    one.turn();

    const std::vector<std::string> all = {"from ann", "from bob", "bob again"};
    ClientView annView = viewOf(*ann);
    ClientView bobView = viewOf(*bob);
    EXPECT_EQ(annView.titles(), all);
    EXPECT_EQ(bobView.titles(), all);
    EXPECT_EQ(annView.seqs, (std::vector<std::int64_t>{1, 2, 3}));
    // Without the log, the first change reaches the second server's client inside a fresh snapshot.
    const std::vector<std::int64_t> bobSeqs = keeping == HistoryKeeping::ChangesOnly
                                                  ? std::vector<std::int64_t>{1, 2, 3}
                                                  : std::vector<std::int64_t>{2, 3};
    EXPECT_EQ(bobView.seqs, bobSeqs);
    EXPECT_EQ(one.storage->loadRoom(BUCKET).taskJson.size(), 3u);
    EXPECT_EQ(one.storage->loadRoom(BUCKET).seq, 3);
    first->leave(ann.get());
    second->leave(bob.get());
}

std::string twoServersName(const ::testing::TestParamInfo<std::tuple<Backend, HistoryKeeping>>& info) {
    const Backend backend = std::get<0>(info.param);
    const HistoryKeeping keeping = std::get<1>(info.param);
    return std::string(backend == Backend::Sqlite ? "Sqlite" : "Postgres") +
           (keeping == HistoryKeeping::Off           ? "LogOff"
            : keeping == HistoryKeeping::HistoryOnly ? "HistoryOnly"
                                                     : "LogKept");
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoServersTest,
                         ::testing::Combine(BOTH_BACKENDS, ::testing::Values(HistoryKeeping::ChangesOnly,
                                                                             HistoryKeeping::HistoryOnly,
                                                                             HistoryKeeping::Off)),
                         twoServersName);

} // namespace
} // namespace nubo::server
