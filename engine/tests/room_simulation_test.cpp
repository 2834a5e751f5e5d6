// Two room clients and a server that orders changes, with every message delivered in a random
// interleaving (fixed seeds) and connections that drop mid-flight. The clients must end with the
// server's list, and text one of them typed must never be replaced by its own older text.

#include "room_fakes.h"
#include "sync/party_adapter.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace nubo {
namespace {

using testing::FakeRoomHost;
using testing::SocketRecord;

/// The room as the server keeps it: one list, a sequence number, every change broadcast to every
/// connection (the sender included) with its place in the order and its sender's id.
class SimServer {
public:
    // socket is the same record the client's fake socket writes to. origin is the _pk value from
    // its URL. read indexes the next unhandled entry in socket->sent. toClient holds server
    // messages not yet delivered. live goes false on a drop, and the connection is never removed.
    struct Connection {
        std::shared_ptr<SocketRecord> socket;
        std::string origin;
        std::size_t read = 0;
        std::deque<std::string> toClient;
        bool accepted = false;
        bool live = true;
    };

    // This is the authoritative list. seq counts the patches applied so far.
    TaskListPtr tasks = makeList({});
    std::int64_t seq = 0;
    std::deque<Connection> connections;

    // Called every step with each host's newest socket. A socket already known is skipped, so each
    // socket becomes exactly one connection.
    void track(const std::shared_ptr<SocketRecord>& socket) {
        for (const auto& c : connections) {
            if (c.socket == socket) {
                return;
            }
        }
        std::string url = socket->url;
        // The origin is the text after "_pk=" up to the next '&'. For "...?_pk=abc&x=1" it is
        // "abc". With no '&', find gives npos and substr takes the rest.
        auto start = url.find("_pk=") + 4;
        Connection connection;
        connection.socket = socket;
        connection.origin = url.substr(start, url.find('&', start) - start);
        connections.push_back(std::move(connection));
    }

    // Opening fires the client's onOpen. The snapshot is queued first, so it reaches the client
    // before any patch broadcast later on this connection.
    void accept(Connection& c) {
        c.accepted = true;
        c.socket->open();
        RoomMessage snapshot;
        snapshot.type = RoomMessageType::Snapshot;
        snapshot.tasks = tasks;
        snapshot.seq = seq;
        c.toClient.push_back(roomMessageText(snapshot));
    }

    /// Handles the next message the client sent on this connection.
    void receive(Connection& c) {
        // The index advances before the check, so each sent message is handled once, in send
        // order.
        auto read = parseRoomMessage(c.socket->sent[c.read++]);
        ASSERT_TRUE(read) << read.error;
        Json changes;
        // Patch and updateField both become one list of changes. Any other type is consumed and
        // ignored.
        switch (read.value->type) {
        case RoomMessageType::Patch:
            changes = changeSetToJson(read.value->changes);
            break;
        // An updateField is rewritten as a single update change, so every broadcast is a patch.
        case RoomMessageType::UpdateField: {
            Json update = Json::object();
            update.set("op", "update");
            update.set("taskId", read.value->taskId);
            update.set("fields", read.value->fields);
            changes = Json(Json::Array{update});
            break;
        }
        default:
            return;
        }
        // Re-reading with Reject means an op a client would skip fails the run here.
        auto changeSet = readChangeSet(changes, UnknownOps::Reject);
        ASSERT_TRUE(changeSet);
        // The list is changed before the broadcast, and seq rises by one per applied message. For
        // example, the third applied message is sent with seq 3.
        tasks = makeList(applyPatches(*tasks, *changeSet.value));
        std::string text = R"({"type":"patch","changes":)" + changes.dump() + R"(,"seq":)" +
                           std::to_string(++seq) + R"(,"origin":")" + c.origin + "\"}";
        // The sender gets its own change back, tagged with its origin. Dropped and
        // not-yet-accepted connections get nothing. A pending one sees the change later in its
        // snapshot.
        for (auto& other : connections) {
            if (other.live && other.accepted) {
                other.toClient.push_back(text);
            }
        }
    }

    /// The network fails: part of what the client sent still arrives, nothing more reaches it.
    void drop(Connection& c, std::size_t arriving) {
        // At most `arriving` queued messages are handled, never past what was sent. Whatever
        // remains is never read, since the connection is no longer live.
        while (arriving-- > 0 && c.read < c.socket->sent.size()) {
            receive(c);
        }
        c.live = false;
        // Undelivered replies are lost. Code 1006 reaches the client as a close it did not ask
        // for.
        c.toClient.clear();
        c.socket->drop(1006);
    }
};

struct SimClient {
    // The callbacks passed to startListener capture this, so a SimClient must stay where it was
    // built.
    SimClient(FakeRoomHost& fake, int skipIds) {
        for (int i = 0; i < skipIds; ++i) {
            fake.ids.uuidV4(); // each client its own connection id
        }
        adapter =
            std::make_unique<PartyAdapter>("b1", RoomSettings{"http://localhost"}, fake.host, fake.tokens);
        // The adapter reads the client's list through the first callback and replaces it through
        // the second. The bool is ignored.
        adapter->startListener([this] { return list; },
                               [this](TaskListPtr next, bool) { list = std::move(next); });
    }
    TaskPtr find(const std::string& id) const {
        for (const auto& t : *list) {
            if (t->id == id) {
                return t;
            }
        }
        return nullptr;
    }
    std::unique_ptr<PartyAdapter> adapter;
    TaskListPtr list = makeList({});
};

// Seed tasks carry updatedAt 1, below the first edit stamp of 11, so every edit is newer.
TaskPtr seedTask(const std::string& id, double pos) {
    Task t;
    t.id = id;
    t.pos = pos;
    t.createdAt = 1;
    t.updatedAt = 1;
    return makeTask(std::move(t));
}

class RoomSimulation : public ::testing::TestWithParam<unsigned> {};

TEST_P(RoomSimulation, ClientsConvergeAndTypedTextIsNeverReplacedByOlderText) {
    std::mt19937 random(GetParam());
    // True on roughly percent out of 100 calls, drawn from the seeded generator.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };

    SimServer server;
    server.tasks = makeList({seedTask("typed", 1000), seedTask("shared", 2000), seedTask("other", 3000)});
    FakeRoomHost hostA, hostB;
    SimClient a(hostA, 0), b(hostB, 5);
    std::vector<std::pair<FakeRoomHost*, SimClient*>> clients = {{&hostA, &a}, {&hostB, &b}};
    // One counter serves both clients and rises by one per edit, so no two edits share an
    // updatedAt.
    TimeMs stamp = 10;
    int created = 0;
    std::string lastTypedByA;
    std::string letters = "abcdefgh";

    // kind is 0 to 4. 0 and 1 type a title, 2 toggles status, 3 creates, and 4 deletes a created
    // task. Nothing happens until the client holds a list.
    auto edit = [&](SimClient& client, bool isA) {
        TaskListPtr before = client.list;
        if (before->empty()) {
            return;
        }
        int kind = static_cast<int>(random() % 5);
        if (kind <= 1) {
            // Typing: only A writes the title of "typed"; both write the title of "shared".
            std::string id = isA && kind == 0 ? "typed" : (kind == 0 ? "other" : "shared");
            TaskPtr target = client.find(id);
            if (!target) {
                return;
            }
            Task next = *target;
            next.title += letters[random() % letters.size()];
            next.updatedAt = ++stamp;
            TaskList list = *before;
            for (auto& t : list) {
                if (t->id == id) {
                    t = makeTask(next);
                }
            }
            client.list = makeList(std::move(list));
            Json fields = Json::object();
            fields.set("title", next.title);
            fields.set("updatedAt", next.updatedAt);
            // Typing sends only title and updatedAt through syncField. The other edits go through
            // syncChanges, which is given the list before and after.
            client.adapter->syncField(id, fields);
            if (isA && id == "typed") {
                lastTypedByA = next.title;
            }
            return;
        }
        TaskList list = *before;
        if (kind == 2) {
            // A status change on any task, "typed" included: other fields than the typist's.
            auto& t = list[random() % list.size()];
            Task next = *t;
            next.status = next.status == Status::Todo ? Status::Complete : Status::Todo;
            next.updatedAt = ++stamp;
            t = makeTask(next);
        } else if (kind == 3) {
            Task fresh;
            fresh.id = "new-" + std::to_string(++created);
            fresh.createdAt = fresh.updatedAt = ++stamp;
            // Unique positions: ties between concurrent inserts are the server's to repair, not ours.
            fresh.pos = 10000 + static_cast<double>(stamp) * 10;
            list.push_back(makeTask(fresh));
        } else {
            // Only tasks named "new-…" are deleted, so the three seed tasks always stay in the
            // list.
            auto victim = std::find_if(list.begin(), list.end(),
                                       [](const TaskPtr& t) { return t->id.rfind("new-", 0) == 0; });
            if (victim == list.end()) {
                return;
            }
            list.erase(victim);
        }
        client.list = makeList(std::move(list));
        client.adapter->syncChanges(before, client.list);
    };

    auto checkTypist = [&] {
        // Skipped until A holds "typed" and has typed into it once.
        if (TaskPtr typed = a.find("typed"); typed && !lastTypedByA.empty()) {
            ASSERT_EQ(typed->title, lastTypedByA) << "A's own text went back";
        }
    };

    // Each step runs one action chosen at random from those possible. If none is possible, both
    // clocks move 1000 ms so that timers can fire.
    auto step = [&](bool editing) {
        for (auto& [fake, client] : clients) {
            // Picks up sockets opened since the last step, such as reconnections.
            server.track(fake->sockets.last());
        }
        std::vector<std::function<void()>> actions;
        for (auto& c : server.connections) {
            // A connection closed by its client or dropped gets no actions, and anything still
            // queued on it is never delivered.
            if (!c.live || c.socket->closedByClient) {
                continue;
            }
            if (!c.accepted) {
                // The action keeps a reference to c. That stays valid because connections only
                // grows in track, which runs before the actions are gathered.
                actions.push_back([&] { server.accept(c); });
                continue;
            }
            if (c.read < c.socket->sent.size()) {
                actions.push_back([&] { server.receive(c); });
            }
            if (!c.toClient.empty()) {
                actions.push_back([&] {
                    std::string text = c.toClient.front();
                    c.toClient.pop_front();
                    c.socket->deliver(text);
                });
            }
            // Drops happen only in the editing phase, so the quiet phase can settle.
            if (editing && chance(3)) {
                actions.push_back([&] { server.drop(c, random() % 3); });
            }
        }
        if (editing) {
            // Time passes too, so retries, time-outs and reconnections happen mid-run.
            actions.push_back([&] {
                for (auto& [fake, client] : clients) {
                    fake->scheduler.advance(700);
                }
            });
            actions.push_back([&] { edit(a, true); });
            actions.push_back([&] { edit(b, false); });
        }
        if (actions.empty()) {
            for (auto& [fake, client] : clients) {
                fake->scheduler.advance(1000);
            }
            return;
        }
        actions[random() % actions.size()]();
    };

    // 600 steps of edits, drops and time, then 5000 steps of delivery alone until everything is
    // received.
    for (int i = 0; i < 600; ++i) {
        step(true);
        checkTypist();
    }
    for (int i = 0; i < 5000; ++i) {
        step(false);
        checkTypist();
    }

    // The lists are compared as written JSON, so order and every field must match.
    const std::string expected = taskListToJsonText(*server.tasks);
    EXPECT_EQ(taskListToJsonText(*a.list), expected);
    EXPECT_EQ(taskListToJsonText(*b.list), expected);
    for (auto& [fake, client] : clients) {
        // Each device's saved outbox must be absent or an empty list, which means every change was
        // confirmed.
        auto kept = fake->device.values.find(outboxKey("b1"));
        EXPECT_TRUE(kept == fake->device.values.end() || kept->second == "[]")
            << "every change was confirmed";
    }
}

// Runs seeds 1 through 20, since Range excludes its end.
INSTANTIATE_TEST_SUITE_P(Seeds, RoomSimulation, ::testing::Range(1u, 21u));

} // namespace
} // namespace nubo
