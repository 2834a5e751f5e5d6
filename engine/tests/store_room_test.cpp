// The task store over the real room client: what the user does offline, across a restart and while
// echoes are on their way, ends up in the room and on screen.

#include "native/native_host.h"
#include "room_fakes.h"
#include "store/task_store.h"
#include "sync/party_adapter.h"

#include <gtest/gtest.h>

#include <memory>

namespace nubo {
namespace {

using testing::FakeRoomHost;

TaskPtr task(const std::string& id, double pos, const std::string& title) {
    Task t;
    t.id = id;
    t.pos = pos;
    t.title = title;
    t.createdAt = 1;
    t.updatedAt = 1;
    return makeTask(std::move(t));
}

std::string snapshotText(TaskList tasks) {
    RoomMessage message;
    message.type = RoomMessageType::Snapshot;
    message.tasks = makeList(std::move(tasks));
    return roomMessageText(message);
}

std::unique_ptr<TaskStore> makeStore(FakeRoomHost& fake, const Calendar& calendar) {
    return std::make_unique<TaskStore>(
        [&fake](const std::string&, const std::string& bucket) -> std::unique_ptr<StorageAdapter> {
            return std::make_unique<PartyAdapter>(bucket, RoomSettings{"http://localhost"}, fake.host,
                                                  fake.tokens);
        },
        StoreHost{fake.clock, calendar, fake.ids, fake.recording});
}

std::vector<std::string> titles(const TaskStore& store) {
    std::vector<std::string> out;
    for (const auto& t : *store.tasks()) {
        out.push_back(t->title);
    }
    return out;
}

TEST(StoreOverRoom, EditsMadeOfflineReachTheRoomAfterARestart) {
    testing::ScopedTimeZone zone("UTC");
    LocalCalendar calendar;
    FakeRoomHost fake;
    fake.device.values[taskCacheKey("b1")] = taskListToJsonText({task("a", 1000, "First")});

    auto store = makeStore(fake, calendar);
    store->init("u1", "b1");
    ASSERT_EQ(titles(*store), (std::vector<std::string>{"First"}));
    store->commitParsedTitle(0, "First edited");
    store->dispatch(ListOp::InsertAfter, 0);
    store->updateTitle(1, "typed offline");
    store->teardown(); // the room never opened
    store.reset();

    auto restarted = makeStore(fake, calendar);
    restarted->init("u1", "b1");
    fake.sockets.last()->open();
    const auto& sent = fake.sockets.last()->sent;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find(R"("title":"First edited")"), std::string::npos);
    EXPECT_NE(sent[1].find(R"("op":"create")"), std::string::npos);
    EXPECT_NE(sent[2].find(R"("title":"typed offline")"), std::string::npos);

    // The room had none of it yet: the snapshot does not take the edits off the screen.
    fake.sockets.last()->deliver(snapshotText({task("a", 1000, "First")}));
    EXPECT_EQ(titles(*restarted), (std::vector<std::string>{"First edited", "typed offline"}));
}

TEST(StoreOverRoom, TextTypedWhileAnEchoIsOnItsWaySurvivesASnapshot) {
    testing::ScopedTimeZone zone("UTC");
    LocalCalendar calendar;
    FakeRoomHost fake;
    auto store = makeStore(fake, calendar);
    store->init("u1", "b1");
    fake.sockets.last()->open();
    fake.sockets.last()->deliver(snapshotText({task("a", 1000, "")}));

    store->updateTitle(0, "ab");
    fake.scheduler.advance(500); // "ab" goes out
    // The connection drops before the echo; the next one starts with a snapshot that predates "ab", and
    // it lands while "abc" is still waiting for its quiet period.
    fake.sockets.last()->drop(1006);
    fake.scheduler.advance(3000);
    fake.sockets.last()->open();
    store->updateTitle(0, "abc");
    fake.sockets.last()->deliver(snapshotText({task("a", 1000, "")}));
    EXPECT_EQ(titles(*store), (std::vector<std::string>{"abc"}));

    fake.scheduler.advance(500);
    EXPECT_NE(fake.sockets.last()->sent.back().find(R"("title":"abc")"), std::string::npos);

    // Both sends come back confirmed; then a teammate renames the task while more is being typed. Ours
    // is sent later, so ours stays.
    const std::string& url = fake.sockets.last()->url;
    std::string me = url.substr(url.find("_pk=") + 4, 36);
    for (const char* title : {"ab", "abc"}) {
        fake.sockets.last()->deliver(
            std::string(R"({"type":"patch","changes":[{"op":"update","taskId":"a",)") +
            R"("fields":{"title":")" + title + R"(","updatedAt":2}}],"origin":")" + me + "\"}");
    }
    EXPECT_EQ(fake.device.values[outboxKey("b1")], "[]");
    store->updateTitle(0, "abcd");
    fake.sockets.last()->deliver(
        R"({"type":"patch","changes":[{"op":"update","taskId":"a","fields":{"title":"theirs","updatedAt":5}}],)"
        R"("seq":9,"origin":"someone-else"})");
    EXPECT_EQ(titles(*store), (std::vector<std::string>{"abcd"}));
    fake.scheduler.advance(500);
    EXPECT_NE(fake.sockets.last()->sent.back().find(R"("title":"abcd")"), std::string::npos);
}

} // namespace
} // namespace nubo
