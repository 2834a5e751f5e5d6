// A room on a real SQLite file, with peers that only record what they are sent and a loop the test turns
// by hand.

#include "rooms/room.h"

#include "native/native_host.h"
#include "storage/storage.h"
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
        return std::make_shared<Room>(BUCKET, std::move(tasks), 0, *committer_, clock_, calendar_, [] {});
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

} // namespace
} // namespace nubo::server
