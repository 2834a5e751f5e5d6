/*
 * Tests PartyAdapter, the client of one bucket's shared room, against FakeRoomHost's scripted
 * sockets, scheduler, token source, device store, visibility and log. A Room helper stands in for
 * the task store: listen() lets the adapter read the current list and replace it when remote
 * changes arrive. The tests cover URL building, reconnect timing, the outbox of unconfirmed
 * changes kept on the device, how snapshots and patches apply over pending fields, request time
 * limits and page visibility.
 */
#include "room_fakes.h"
#include "sync/party_adapter.h"

#include <gtest/gtest.h>

#include <memory>

namespace nubo {
namespace {

using testing::FakeRoomHost;

// updatedAt defaults to 1, older than any change the tests send later.
TaskPtr task(const std::string& id, double pos, const std::string& title = "", TimeMs updatedAt = 1) {
    Task t;
    t.id = id;
    t.pos = pos;
    t.title = title;
    t.createdAt = 1;
    t.updatedAt = updatedAt;
    return makeTask(std::move(t));
}

// Goes through roomMessageText, so snapshots match the adapter's own wire form. older marks a page
// that answers loadOlder.
std::string snapshotText(TaskList tasks, std::optional<std::int64_t> seq = std::nullopt, bool older = false) {
    RoomMessage message;
    message.type = RoomMessageType::Snapshot;
    message.tasks = makeList(std::move(tasks));
    message.seq = seq;
    message.older = older;
    return roomMessageText(message);
}

// Written by hand so tests control seq and origin. An origin equal to connectionId() makes the
// patch this client's own echo.
std::string patchText(const std::string& changes, std::int64_t seq, const std::string& origin) {
    return R"({"type":"patch","changes":)" + changes + R"(,"seq":)" + std::to_string(seq) + R"(,"origin":")" +
           origin + R"("})";
}

std::string titleUpdate(const std::string& id, const std::string& title, TimeMs updatedAt) {
    return R"([{"op":"update","taskId":")" + id + R"(","fields":{"title":")" + title + R"(","updatedAt":)" +
           std::to_string(updatedAt) + "}}]";
}

Json titleFields(const std::string& title, TimeMs updatedAt) {
    Json fields = Json::object();
    fields.set("title", title);
    fields.set("updatedAt", updatedAt);
    return fields;
}

/// A room client over fake hosts, with a list standing in for the task store's.
struct Room {
    // Constructing the adapter starts the first connection at once, so fake.sockets.last() is
    // usable right after.
    explicit Room(FakeRoomHost& fake, const std::string& bucket = "b1")
        : adapter(std::make_unique<PartyAdapter>(bucket, RoomSettings{"https://rooms.example.com"}, fake.host,
                                                 fake.tokens)) {}
    void listen() {
        // The getter returns the current list. The setter replaces it, counts the replacements and
        // records whether that list is also held on the device.
        adapter->startListener([this] { return list; },
                               [this](TaskListPtr next, bool keptOnDevice) {
                                   list = std::move(next);
                                   ++remoteLists;
                                   lastKeptOnDevice = keptOnDevice;
                               });
    }
    std::unique_ptr<PartyAdapter> adapter;
    TaskListPtr list = makeList({});
    bool lastKeptOnDevice = false;
    int remoteLists = 0;
};

std::string titleOf(const TaskListPtr& list, const std::string& id) {
    for (const auto& t : *list) {
        if (t->id == id) {
            return t->title;
        }
    }
    // No test title uses this value, so a missing task fails the comparison instead of crashing.
    return "<missing>";
}

TEST(RoomUrl, SchemeFollowsTheHostAndQueryIsFormEncoded) {
    struct Case {
        const char* base;
        const char* prefix;
    };
    const Case cases[] = {
        {"https://rooms.example.com", "wss://rooms.example.com/"},
        {"rooms.example.com/api", "wss://rooms.example.com/"},
        {"http://localhost:8787", "ws://localhost:8787/"},
        {"127.0.0.1:8787", "ws://127.0.0.1:8787/"},
        {"http://10.1.2.3", "ws://10.1.2.3/"},
        {"http://192.168.0.9:80", "ws://192.168.0.9:80/"},
        {"http://172.16.0.1", "ws://172.16.0.1/"},
        {"http://172.31.255.1", "ws://172.31.255.1/"},
        {"http://172.32.0.1", "wss://172.32.0.1/"},
        {"http://10.example.com", "wss://10.example.com/"},
        {"http://127.0.0.2", "wss://127.0.0.2/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roomUrl(c.base, "b1", "pk", "t").rfind(c.prefix, 0), 0u) << c.base;
    }
    // The token is form-encoded: +, / , = and ~ are percent-escaped and the space becomes +.
    EXPECT_EQ(roomUrl("https://rooms.example.com", "b1", "0000-4000", "a+b/c= d~"),
              "wss://rooms.example.com/parties/bucket-party/b1?_pk=0000-4000&token=a%2Bb%2Fc%3D+d%7E");
}

TEST(PartyAdapter, ReconnectsWithGrowingDelaysAndAsksForATokenEachTime) {
    FakeRoomHost fake;
    Room room(fake);
    // The _pk value is the first sequential id, and token-1 comes from the first token request.
    std::string firstUrl = fake.sockets.last()->url;
    EXPECT_NE(firstUrl.find("_pk=00000000-0000-4000-8000-000000000001&token=token-1"), std::string::npos);

    std::vector<double> retryDelays;
    // Each round opens and stays up 3000 ms, short of the 5000 ms that counts as stable. It then
    // drops with 1006, takes the first timer the drop sets as the retry delay, and advances past
    // it to reconnect.
    for (int drop = 0; drop < 6; ++drop) {
        fake.sockets.last()->open();
        fake.scheduler.advance(3000);
        fake.recording.delays.clear();
        fake.sockets.last()->drop(1006);
        retryDelays.push_back(fake.recording.delays.at(0));
        fake.scheduler.advance(static_cast<TimeMs>(retryDelays.back()) + 1);
    }
    // Each delay is 1.3 times the last, capped at 10000. For example, 6591 × 1.3 = 8568.3, and
    // 8568.3 × 1.3 = 11138.79 is capped to 10000.
    const std::vector<double> expected = {3000, 3900, 5070, 6591, 8568.3, 10000};
    ASSERT_EQ(retryDelays.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(retryDelays[i], expected[i], 1e-6) << "retry " << i + 1;
    }
    // One token for the first connection plus one for each of six reconnects: 1 + 6 = 7.
    EXPECT_EQ(fake.tokens.requests, 7);
    // The same connection id on every attempt, a fresh token each time.
    EXPECT_NE(fake.sockets.last()->url.find("_pk=00000000-0000-4000-8000-000000000001&token=token-7"),
              std::string::npos);

    // Five seconds open counts as stable: the next drop waits 3000 ms again.
    fake.sockets.last()->open();
    fake.scheduler.advance(5000);
    fake.recording.delays.clear();
    fake.sockets.last()->drop(1006);
    EXPECT_EQ(fake.recording.delays.at(0), 3000);
}

TEST(PartyAdapter, TimedOutAttemptsAndTokenFailuresAreRetried) {
    FakeRoomHost fake;
    Room room(fake);
    // An attempt that does not open within 4000 ms is closed by the client with reason "timeout".
    fake.scheduler.advance(3999);
    EXPECT_FALSE(fake.sockets.last()->closedByClient);
    fake.scheduler.advance(1);
    EXPECT_TRUE(fake.sockets.last()->closedByClient);
    EXPECT_EQ(fake.sockets.last()->closeReason, "timeout");
    EXPECT_EQ(room.adapter->connectionState(), RoomConnection::State::Closed);

    // While the token source fails, the retry 3000 ms later opens no socket. The next retry comes
    // after the grown delay of 3900 ms.
    fake.tokens.fail = true;
    fake.scheduler.advance(3000);
    EXPECT_EQ(fake.sockets.sockets.size(), 1u) << "no socket without a token";
    fake.tokens.fail = false;
    fake.scheduler.advance(3900);
    EXPECT_EQ(fake.sockets.sockets.size(), 2u);
}

TEST(PartyAdapter, CloseLogsOnlyUnusualCodes) {
    FakeRoomHost fake;
    Room room(fake);
    // Among these codes only 4001 writes a close line. Each open logs "connected", giving 4 + 1
    // lines.
    for (int code : {1000, 1006, 4003, 4001}) {
        fake.sockets.last()->open();
        fake.sockets.last()->drop(code, "bad token");
        // delays.back() is the retry timer that this drop just set.
        fake.scheduler.advance(static_cast<TimeMs>(fake.recording.delays.back()) + 1);
    }
    EXPECT_EQ(fake.logger.count("[PartyAdapter] WebSocket connected"), 4);
    EXPECT_EQ(fake.logger.count("[PartyAdapter] WebSocket closed: 4001 bad token"), 1);
    EXPECT_EQ(fake.logger.lines.size(), 5u);
}

TEST(PartyAdapter, EditsMadeOfflineGoOutInOrderWhenTheRoomOpens) {
    FakeRoomHost fake;
    Room room(fake);
    // Going from before to after adds task b, so syncChanges emits one create.
    auto before = makeList({task("a", 1000, "", 1)});
    auto after = makeList({task("a", 1000, "", 1), task("b", 2000, "", 5)});
    room.adapter->syncField("a", titleFields("x", 2));
    room.adapter->syncChanges(before, after);
    room.adapter->syncChanges(after, after); // no change: nothing to send
    room.adapter->syncField("a", titleFields("xy", 3));
    // sendNext while closed is queued behind the edits rather than sent.
    room.adapter->sendNext();
    EXPECT_TRUE(fake.sockets.last()->sent.empty());

    // Opening flushes the queue in the order the calls were made.
    fake.sockets.last()->open();
    const auto& sent = fake.sockets.last()->sent;
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], R"({"type":"updateField","taskId":"a","fields":{"title":"x","updatedAt":2}})");
    EXPECT_NE(sent[1].find(R"("op":"create")"), std::string::npos);
    EXPECT_EQ(sent[2], R"({"type":"updateField","taskId":"a","fields":{"title":"xy","updatedAt":3}})");
    EXPECT_EQ(sent[3], R"({"type":"next"})");

    room.adapter->sendNext();
    EXPECT_EQ(sent.size(), 5u) << "sent at once while open";
}

TEST(PartyAdapter, UnconfirmedChangesSurviveTeardownAndReachTheNextSession) {
    FakeRoomHost fake;
    auto first = std::make_unique<Room>(fake);
    first->adapter->syncField("a", titleFields("typed offline", 7));
    first->adapter->sendNext();
    first->adapter->teardown();
    first.reset();
    // A minute passes without a new socket, so teardown also cancels retries.
    fake.scheduler.advance(60000);
    ASSERT_EQ(fake.sockets.sockets.size(), 1u) << "no retry after teardown";
    EXPECT_TRUE(fake.sockets.last()->sent.empty());

    // A restart: a new client of the same bucket reads what the last one could not send.
    Room second(fake);
    // The outbox is stored on the device under outboxKey. So a new adapter for the same bucket
    // sends what the torn-down one left unsent.
    second.listen();
    fake.sockets.last()->open();
    ASSERT_EQ(fake.sockets.last()->sent.size(), 1u);
    EXPECT_EQ(fake.sockets.last()->sent[0],
              R"({"type":"updateField","taskId":"a","fields":{"title":"typed offline","updatedAt":7}})");

    // The reconnection snapshot predates the change: the change is laid over it, not lost.
    fake.sockets.last()->deliver(snapshotText({task("a", 1000, "old", 1)}, 4));
    // The snapshot's title is older than the pending field, so the pending value stays on top.
    EXPECT_EQ(titleOf(second.list, "a"), "typed offline");

    // The echo confirms it; a later session has nothing left to send.
    fake.sockets.last()->deliver(
        patchText(titleUpdate("a", "typed offline", 7), 5, second.adapter->connectionId()));
    // The echo carrying this connection's id confirms the change and empties the outbox. So the
    // third session opens with nothing to send.
    second.adapter->teardown();
    Room third(fake);
    fake.sockets.last()->open();
    EXPECT_TRUE(fake.sockets.last()->sent.empty());
}

TEST(PartyAdapter, ChangesMadeBeforeStoredOnesAreReadQueueBehindThem) {
    FakeRoomHost fake;
    // Seeds a stored outbox and holds device reads, so the adapter has not loaded it yet when the
    // new edit is made.
    fake.device.values[outboxKey("b1")] =
        R"([{"type":"updateField","taskId":"a","fields":{"title":"earlier","updatedAt":2}}])";
    fake.device.holdReads = true;
    Room room(fake);
    room.adapter->syncField("a", titleFields("later", 3));
    fake.sockets.last()->open();
    fake.sockets.last()->deliver(snapshotText({task("a", 1000, "server", 1)}));
    EXPECT_TRUE(fake.sockets.last()->sent.empty()) << "nothing leaves before the stored changes are in";

    room.listen();
    // Releasing the read puts the stored change ahead of the newer one. Both are sent in that
    // order and both are written back to the store.
    fake.device.release();
    const auto& sent = fake.sockets.last()->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("earlier"), std::string::npos);
    EXPECT_NE(sent[1].find("later"), std::string::npos);
    // The snapshot arrived while reads were held, yet the pending "later" title is still laid over
    // the server's.
    EXPECT_EQ(titleOf(room.list, "a"), "later");
    EXPECT_NE(fake.device.values[outboxKey("b1")].find("earlier"), std::string::npos);
    EXPECT_NE(fake.device.values[outboxKey("b1")].find("later"), std::string::npos);
}

TEST(PartyAdapter, BadMessagesAreLoggedAndDroppedWithoutClosing) {
    FakeRoomHost fake;
    Room room(fake);
    room.listen();
    auto socket = fake.sockets.last();
    socket->open();
    // Three rejects: text that is not JSON, a task missing required fields, and an object without
    // a type. Each logs its raw text once.
    for (const char* text : {"not json", R"({"type":"snapshot","tasks":[{"id":3}]})", R"({"tasks":[]})"}) {
        socket->deliver(text);
        EXPECT_EQ(fake.logger.count(std::string("[PartyAdapter] Failed to parse message: ") + text), 1)
            << text;
    }
    socket->deliver(R"({"type":"presence","who":"x"})"); // unknown types are ignored quietly
    // One "connected" line plus the three parse failures; the unknown type adds none.
    EXPECT_EQ(fake.logger.lines.size(), 4u);
    EXPECT_FALSE(socket->closedByClient);
    socket->deliver(snapshotText({task("a", 1000, "fine")}));
    EXPECT_EQ(titleOf(room.list, "a"), "fine");
}

TEST(PartyAdapter, FirstSnapshotAnswersLoadFreshOrAnEmptyListAfterFifteenSeconds) {
    FakeRoomHost fake;
    Room quick(fake);
    std::optional<LoadResult> fresh;
    // The first snapshot answers the callback with its tasks.
    quick.adapter->loadFresh(200, [&](LoadResult result) { fresh = std::move(result); });
    fake.sockets.last()->open();
    fake.sockets.last()->deliver(snapshotText({task("a", 1000)}));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->tasks->size(), 1u);

    FakeRoomHost slowFake;
    Room slow(slowFake);
    std::optional<LoadResult> late;
    slow.adapter->loadFresh(200, [&](LoadResult result) { late = std::move(result); });
    // With no snapshot, the callback fires at exactly 15000 ms with an empty list.
    slowFake.scheduler.advance(14999);
    EXPECT_FALSE(late);
    slowFake.scheduler.advance(1);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->tasks->empty());
}

TEST(PartyAdapter, CreateBatchFinishesOnAckOrAfterFifteenSeconds) {
    FakeRoomHost fake;
    Room room(fake);
    fake.sockets.last()->open();
    int finished = 0;
    room.adapter->createBatch(makeList({task("seed", 1000)}), [&](auto error) {
        EXPECT_FALSE(error);
        ++finished;
    });
    EXPECT_NE(fake.sockets.last()->sent.at(0).find(R"("type":"createBatch")"), std::string::npos);
    fake.sockets.last()->deliver(R"({"type":"ack"})");
    EXPECT_EQ(finished, 1);
    fake.scheduler.advance(20000);
    EXPECT_EQ(finished, 1) << "the time limit does not fire a second time";

    // With no ack, the second batch finishes through its 15000 ms time limit. This callback
    // ignores the error argument.
    room.adapter->createBatch(makeList({task("seed2", 1000)}), [&](auto) { ++finished; });
    fake.scheduler.advance(14999);
    EXPECT_EQ(finished, 1);
    fake.scheduler.advance(1);
    EXPECT_EQ(finished, 2);
}

TEST(PartyAdapter, OlderPageGoesToLoadOlderAndNotToTheList) {
    FakeRoomHost fake;
    Room room(fake);
    room.listen();
    fake.sockets.last()->open();
    fake.sockets.last()->deliver(snapshotText({task("new", 5000)}, 1));
    std::optional<TaskListPtr> page;
    // The request goes out at once with the given cursor and limit, because the socket is open.
    room.adapter->loadOlder(100, 200, [&](TaskListPtr older) { page = std::move(older); });
    EXPECT_EQ(fake.sockets.last()->sent.back(), R"({"type":"loadOlder","cursor":100,"limit":200})");
    // A snapshot flagged older answers the page request and leaves the listened list untouched.
    fake.sockets.last()->deliver(snapshotText({task("old", 10)}, 1, true));
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)->at(0)->id, "old");
    EXPECT_EQ(room.list->size(), 1u);
    EXPECT_EQ(room.list->at(0)->id, "new");

    std::optional<TaskListPtr> none;
    room.adapter->loadOlder(10, 200, [&](TaskListPtr older) { none = std::move(older); });
    // An unanswered page request resolves after 15000 ms with an empty list.
    fake.scheduler.advance(15000);
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)->empty());
}

TEST(PartyAdapter, NextRepliesReachEveryCurrentSubscriber) {
    FakeRoomHost fake;
    Room room(fake);
    fake.sockets.last()->open();
    std::vector<NextItem> first, second;
    // onNextResponse returns a function that removes that subscriber.
    room.adapter->onNextResponse([&](const auto& items) { first = items; });
    auto stop = room.adapter->onNextResponse([&](const auto& items) { second = items; });
    std::string reply =
        R"({"type":"next","items":[{"taskId":"a","title":"Ship","status":"todo","dueDate":86400000}]})";
    fake.sockets.last()->deliver(reply);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0].status, Status::Todo);
    // dueDate is passed through in milliseconds, exactly as received.
    EXPECT_EQ(first[0].dueDate, 86400000);

    stop();
    second.clear();
    fake.sockets.last()->deliver(reply);
    EXPECT_TRUE(second.empty());
    room.adapter->teardown();
    stop(); // harmless after teardown
}

TEST(PartyAdapter, HiddenPageClosesAfterTwoMinutesAndReopensWhenShown) {
    FakeRoomHost fake;
    Room room(fake);
    fake.sockets.last()->open();
    // Hidden for 119000 ms, under two minutes, and then shown: nothing closes.
    fake.visibility.set(false);
    fake.scheduler.advance(119000);
    fake.visibility.set(true);
    EXPECT_FALSE(fake.sockets.last()->closedByClient);
    EXPECT_EQ(fake.sockets.sockets.size(), 1u);

    fake.visibility.set(false);
    // Hidden past two minutes, the socket is closed by the client and the disconnect is logged
    // once.
    fake.scheduler.advance(121000);
    EXPECT_TRUE(fake.sockets.last()->closedByClient);
    EXPECT_EQ(fake.logger.count("[PartyAdapter] Tab hidden — disconnecting to save DO duration"), 1);
    fake.scheduler.advance(60000);
    EXPECT_EQ(fake.sockets.sockets.size(), 1u) << "a close asked for is not retried";

    // Becoming visible reconnects at once rather than waiting for a retry timer.
    fake.visibility.set(true);
    EXPECT_EQ(fake.logger.count("[PartyAdapter] Tab visible — reconnecting"), 1);
    EXPECT_EQ(fake.sockets.sockets.size(), 2u) << "reconnected at once";

    room.adapter->teardown();
    // Teardown also unsubscribes from visibility changes.
    EXPECT_FALSE(fake.visibility.subscribed());
}

TEST(PartyAdapter, ShowingThePageCutsTheWaitBetweenRetries) {
    FakeRoomHost fake;
    Room room(fake);
    fake.sockets.last()->open();
    // After the drop a retry timer is pending. Showing the page opens a new socket without any
    // time passing.
    fake.sockets.last()->drop(1006);
    fake.visibility.set(true);
    EXPECT_EQ(fake.sockets.sockets.size(), 2u);
}

TEST(PartyAdapter, OwnEchoesConfirmAndOthersDoNotOverwriteUnconfirmedFields) {
    FakeRoomHost fake;
    Room room(fake);
    room.listen();
    auto socket = fake.sockets.last();
    socket->open();
    socket->deliver(snapshotText({task("a", 1000, "start", 1)}, 1));
    const std::string me = room.adapter->connectionId();

    // We type twice; a teammate's older title and a status change arrive before our echoes.
    room.list = makeList({task("a", 1000, "ab", 3)});
    room.adapter->syncField("a", titleFields("a", 2));
    room.adapter->syncField("a", titleFields("ab", 3));
    // The peer's patch has updatedAt 2. Its title is held back by the unconfirmed local fields,
    // while status, which has no pending local value, applies.
    socket->deliver(patchText(R"([{"op":"update","taskId":"a","fields":{"title":"theirs","status":"todo",)"
                              R"("updatedAt":2}}])",
                              2, "someone-else"));
    EXPECT_EQ(titleOf(room.list, "a"), "ab");
    EXPECT_EQ(room.list->at(0)->status, Status::Todo);
    // Confirming the first own change does not put "a" back over the newer pending "ab".
    socket->deliver(patchText(titleUpdate("a", "a", 2), 3, me));
    EXPECT_EQ(titleOf(room.list, "a"), "ab") << "an own echo is not applied again";
    socket->deliver(patchText(titleUpdate("a", "ab", 3), 4, me));

    // Everything confirmed: the next change from others applies in full, and a stale one is skipped.
    socket->deliver(patchText(titleUpdate("a", "later", 9), 5, "someone-else"));
    // With nothing pending, the peer's title at updatedAt 9 applies.
    EXPECT_EQ(titleOf(room.list, "a"), "later");
    // This patch repeats seq 5 and carries updatedAt 4, older than the 9 already applied, and it
    // leaves the title unchanged.
    socket->deliver(patchText(titleUpdate("a", "replayed", 4), 5, "someone-else"));
    EXPECT_EQ(titleOf(room.list, "a"), "later");
}

TEST(PartyAdapter, ARefusedChangeStopsHoldingItsFields) {
    FakeRoomHost fake;
    Room room(fake);
    room.listen();
    auto socket = fake.sockets.last();
    socket->open();
    socket->deliver(snapshotText({task("a", 1000, "start", 1)}, 1));
    std::vector<std::string> refusals;
    room.adapter->setOnRefused([&refusals](const std::string& reason) { refusals.push_back(reason); });
    room.adapter->syncField("a", titleFields("mine", 2));
    // The error drops the pending change from the outbox and stops holding its fields, so the next
    // snapshot's title shows. The reason also reaches the setOnRefused handler.
    socket->deliver(R"({"type":"error","message":"title too long"})");
    socket->deliver(snapshotText({task("a", 1000, "start", 1)}, 1));
    EXPECT_EQ(titleOf(room.list, "a"), "start");
    EXPECT_EQ(fake.device.values[outboxKey("b1")], "[]");
    EXPECT_EQ(refusals, std::vector<std::string>{"title too long"}) << "the user is told, not only the log";
}

TEST(PartyAdapter, ConfirmedChangesStayOnTheDeviceUntilACopyHoldsThem) {
    FakeRoomHost fake;
    // The device copy starts out identical to the list the room will send.
    fake.device.values[taskCacheKey("b1")] =
        taskListToJsonText({task("a", 1000, "start", 1), task("b", 2000, "theirs before", 1)});
    Room room(fake);
    room.listen();
    auto socket = fake.sockets.last();
    socket->open();
    socket->deliver(snapshotText({task("a", 1000, "start", 1), task("b", 2000, "theirs before", 1)}, 1));
    EXPECT_FALSE(room.lastKeptOnDevice) << "a room's whole list is kept nowhere but in the copy";
    room.adapter->syncField("a", titleFields("mine", 2));
    socket->deliver(patchText(titleUpdate("a", "mine", 2), 2, room.adapter->connectionId()));
    EXPECT_EQ(fake.device.values[outboxKey("b1")], "[]") << "confirmed: nothing left to send";
    // Another member's change is kept beside the copy the same way, so the copy can wait for quiet.
    socket->deliver(patchText(titleUpdate("b", "theirs", 3), 3, "someone-else"));
    // A peer's patch yields a list flagged as kept on the device, because the change is stored
    // beside the copy.
    EXPECT_TRUE(room.lastKeptOnDevice);

    // The page reloads before any copy was written with the change, and the room does not answer.
    const auto reopened = [&fake] {
        Room again(fake);
        TaskListPtr cached;
        again.adapter->loadCached([&cached](TaskListPtr list) { cached = std::move(list); });
        return cached ? titleOf(cached, "a") + "|" + titleOf(cached, "b") : "<not read>";
    };
    EXPECT_EQ(reopened(), "mine|theirs");

    // A copy that could not be stored keeps the change beside it; one that was stored takes its place.
    const TaskListPtr current = makeList({task("a", 1000, "mine", 2), task("b", 2000, "theirs", 3)});
    // While writes fail, saveSnapshot leaves the kept changes under settledKey. Once a write
    // succeeds they are cleared to an empty list, and the stored copy alone carries them.
    fake.device.failWrites = true;
    room.adapter->saveSnapshot(current);
    fake.device.failWrites = false;
    EXPECT_NE(fake.device.values[settledKey("b1")].find("mine"), std::string::npos);
    room.adapter->saveSnapshot(current);
    EXPECT_EQ(fake.device.values[settledKey("b1")], "[]");
    EXPECT_EQ(reopened(), "mine|theirs");
}

TEST(PartyAdapter, DeviceCopyIsReadNormalisedAndUnreadableCopiesReadEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool failRead;
        std::size_t expected;
    };
    // Every absent or unreadable copy still calls back, with an empty list.
    const Case cases[] = {
        {"absent", std::nullopt, false, 0},
        {"empty array", "[]", false, 0},
        {"not an array", R"({"id":"a"})", false, 0},
        {"broken", "[{", false, 0},
        {"read fails",
         R"([{"id":"a","title":"","status":"draft","depth":0,"pos":1,"createdAt":1,"updatedAt":1}])", true,
         0},
        {"minimal task",
         R"([{"id":"a","title":"","status":"draft","depth":0,"pos":1,"createdAt":1,"updatedAt":1}])", false,
         1},
    };
    for (const auto& c : cases) {
        FakeRoomHost fake;
        if (c.stored) {
            fake.device.values[taskCacheKey("b1")] = *c.stored;
        }
        fake.device.failReads = c.failRead;
        Room room(fake);
        std::optional<TaskListPtr> cached;
        room.adapter->loadCached([&](TaskListPtr list) { cached = std::move(list); });
        ASSERT_TRUE(cached) << c.name;
        EXPECT_EQ((*cached)->size(), c.expected) << c.name;
        // A stored task without tags or statusChangedAt is filled in with empty tags and no status
        // time.
        if (c.expected == 1) {
            EXPECT_TRUE((*cached)->at(0)->tags.empty());
            EXPECT_FALSE((*cached)->at(0)->statusChangedAt);
        }
    }

    FakeRoomHost fake;
    Room room(fake);
    // saveSnapshot writes the list under taskCacheKey.
    room.adapter->saveSnapshot(makeList({task("a", 1000, "kept")}));
    EXPECT_NE(fake.device.values[taskCacheKey("b1")].find(R"("title":"kept")"), std::string::npos);
    fake.device.failWrites = true;
    room.adapter->saveSnapshot(makeList({task("a", 1000, "lost")})); // ignored, no crash, no log
    EXPECT_TRUE(fake.logger.lines.empty());
}

} // namespace
} // namespace nubo
