/*
 * Tests the room message codec. parseRoomMessage reads text into a RoomMessage or an error, and
 * roomMessageText writes one back. A JSON tree read (parseJson then readRoomMessage) serves as the
 * reference the streamed reader must match. The tests cover round trips, malformed and unknown
 * input, and the stricter server read: UnknownOps::Reject plus RoomLimits accepts only what a
 * client may send. Unknown change ops are skipped in the default read but fail the message under
 * Reject.
 */
#include "sync/room_messages.h"
#include "task_samples.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

// Each text is already in the writer's key order, so reading and then writing must give back the
// same bytes. This covers the optional seq, older and origin fields and a null field value.
TEST(RoomMessages, EveryTypeReadsBackAsWritten) {
    const char* texts[] = {
        R"({"type":"snapshot","tasks":[],"seq":4})",
        R"({"type":"snapshot","tasks":[],"older":true})",
        R"({"type":"patch","changes":[{"op":"delete","taskId":"a"}],"seq":5,"origin":"pk"})",
        R"({"type":"patch","changes":[{"op":"update","taskId":"a","fields":{"title":"x","updatedAt":2}}]})",
        R"({"type":"updateField","taskId":"a","fields":{"notes":null,"updatedAt":2}})",
        R"({"type":"createBatch","tasks":[]})",
        R"({"type":"loadOlder","cursor":100,"limit":200})",
        R"({"type":"next"})",
        R"({"type":"next","items":[{"taskId":"a","title":"t","status":"todo","dueDate":null}]})",
        R"({"type":"ack"})",
        R"({"type":"error","message":"refused"})",
    };
    for (const char* text : texts) {
        auto read = parseRoomMessage(text);
        // This must stop the test, because the next line dereferences read.value.
        ASSERT_TRUE(read) << text << ": " << read.error;
        EXPECT_EQ(roomMessageText(*read.value), text);
    }
}

// The streamed reader must agree with the tree read on success, on the error text and on whether
// tasks was present. The texts include out-of-order keys, duplicate tasks keys, tasks as an
// object, a trailing comma, tasks on a patch and a nested tasks key.
TEST(RoomMessages, ReadingTasksAsTheyArriveGivesWhatTheWholeTreeGives) {
    const std::string task = roomMessageText([] {
        RoomMessage m;
        m.type = RoomMessageType::Snapshot;
        m.tasks = makeList({makeTask(testing::taskWithEveryField())});
        return m;
    }());
    // Takes everything from the first '[' to the last ']', inclusive. For
    // {"type":"snapshot","tasks":[X]} that is [X], because the writer puts nothing after the array
    // but the closing brace.
    const std::string tasks = task.substr(task.find('['), task.rfind(']') - task.find('[') + 1);
    const std::string texts[] = {
        task,
        R"({"type":"snapshot","tasks":[],"seq":4})",
        R"({"seq":4,"older":true,"tasks":)" + tasks + R"(,"type":"snapshot"})",
        R"({"type":"createBatch","tasks":)" + tasks + "}",
        R"({"type":"snapshot","tasks":)" + tasks + R"(,"tasks":[]})",
        R"({"type":"snapshot","tasks":[],"tasks":)" + tasks + "}",
        R"({"type":"snapshot","tasks":[{"id":"a"}]})",
        R"({"type":"snapshot","tasks":{"id":"a"}})",
        R"({"type":"snapshot"})",
        R"({"type":"snapshot","tasks":[1,]})",
        R"({"type":"patch","changes":[],"tasks":[{"not":"read"}]})",
        R"({"type":"snapshot","nested":{"tasks":[1]},"tasks":[]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto streamed = parseRoomMessage(text);
        auto tree = parseJson(text);
        // The streamed read succeeds exactly when the text is JSON and readRoomMessage accepts its
        // tree.
        ASSERT_EQ(static_cast<bool>(streamed), tree && readRoomMessage(*tree.value));
        if (!streamed) {
            // If the text was JSON, the expected error is readRoomMessage's. Otherwise it is the
            // JSON parse error.
            EXPECT_EQ(streamed.error, tree ? readRoomMessage(*tree.value).error : tree.error);
            continue;
        }
        RoomMessage whole = *readRoomMessage(*tree.value).value;
        // Both values are compared by writing them out, so a difference in any written field
        // shows.
        EXPECT_EQ(roomMessageText(*streamed.value), roomMessageText(whole));
        // This is checked on its own because a snapshot with no tasks list still writes
        // "tasks":[], so the text alone cannot tell an absent list from an empty one.
        EXPECT_EQ(static_cast<bool>(streamed.value->tasks), static_cast<bool>(whole.tasks));
    }
}

// Runs all four combinations of older and seq, each over a task with only an id and one with every
// field.
TEST(RoomMessages, SnapshotTextIsTheJsonTreeWrittenOut) {
    // The snapshot writer skips the JSON tree for speed; it must still write what the tree would.
    Task full = testing::taskWithEveryField();
    Task bare;
    bare.id = "00000000-0000-4000-8000-000000000002";
    for (bool older : {false, true}) {
        for (std::optional<std::int64_t> seq :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(42)}) {
            RoomMessage message;
            message.type = RoomMessageType::Snapshot;
            message.tasks = makeList({makeTask(bare), makeTask(full)});
            message.older = older;
            message.seq = seq;
            std::string text = roomMessageText(message);
            EXPECT_EQ(text, roomMessageToJson(message).dump());
            // The string may hold at most 64 bytes of envelope beyond taskListJsonSizeBound. If it
            // is over, the buffer grew past a single up-front size.
            EXPECT_LE(text.capacity(), 64 + taskListJsonSizeBound(*message.tasks)) << "written in one buffer";
        }
    }
    // A snapshot whose tasks were never set.
    RoomMessage empty;
    empty.type = RoomMessageType::Snapshot;
    EXPECT_EQ(roomMessageText(empty), R"({"type":"snapshot","tasks":[]})");
}

// A known type with a wrong shape fails. An unknown type is read successfully, whatever it
// carries.
TEST(RoomMessages, MalformedMessagesAreErrorsAndUnknownTypesAreNot) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Failures in order: top level not an object, type not a string, tasks missing, a task without
    // required fields, older not a bool, changes not a list, negative seq, origin not a string,
    // update without updatedAt, update touching id, fractional cursor, negative limit, unknown
    // status.
    const Case cases[] = {
        {"[1]", false},
        {R"({"type":7})", false},
        {R"({"type":"snapshot"})", false},
        {R"({"type":"snapshot","tasks":[{"id":"a"}]})", false},
        {R"({"type":"snapshot","tasks":[],"older":"yes"})", false},
        {R"({"type":"patch","changes":{}})", false},
        {R"({"type":"patch","changes":[],"seq":-1})", false},
        {R"({"type":"patch","changes":[],"origin":3})", false},
        {R"({"type":"updateField","taskId":"a","fields":{"title":"x"}})", false},
        {R"({"type":"updateField","taskId":"a","fields":{"id":"b","updatedAt":1}})", false},
        {R"({"type":"loadOlder","cursor":1.5,"limit":200})", false},
        {R"({"type":"loadOlder","cursor":1,"limit":-1})", false},
        {R"({"type":"next","items":[{"taskId":"a","title":"t","status":"later"}]})", false},
        {R"({"type":"presence","anything":[1]})", true},
    };
    for (const auto& c : cases) {
        auto read = parseRoomMessage(c.text);
        EXPECT_EQ(static_cast<bool>(read), c.ok) << c.text << ": " << read.error;
    }
    // The unknown type comes back as Unknown, not as an error.
    EXPECT_EQ(parseRoomMessage(R"({"type":"presence"})").value->type, RoomMessageType::Unknown);
}

// With Reject and limits, only patch, updateField, createBatch, loadOlder and next are read.
// Snapshot, though a known type, is refused as unknown here.
TEST(RoomMessages, AServerReadsOnlyWhatAClientMaySendWithinItsLimits) {
    const std::string id = "00000000-0000-4000-8000-000000000001";
    const std::string task =
        R"({"id":")" + id +
        R"(","title":"t","status":"todo","depth":0,"pos":1000,"createdAt":1,"updatedAt":1})";
    // The limits are small so each one is easy to cross: 4096 bytes, 2 changes per patch, 8-byte
    // titles.
    RoomLimits limits;
    limits.maxMessageBytes = 4096;
    limits.maxChanges = 2;
    limits.maxTitleBytes = 8;
    struct Case {
        std::string text;
        std::string refusal; ///< a part of the reason given; empty when the message is read
    };
    // The first five cases are read. Each case after that must fail with a reason containing the
    // given text.
    const Case cases[] = {
        {R"({"type":"patch","changes":[{"op":"create","task":)" + task + "}]}", ""},
        {R"({"type":"updateField","taskId":")" + id + R"(","fields":{"title":"x","updatedAt":2}})", ""},
        {R"({"type":"createBatch","tasks":[)" + task + "]}", ""},
        {R"({"type":"loadOlder","cursor":100,"limit":50})", ""},
        {R"({"type":"next"})", ""},
        {std::string(4097, ' '), "message too large (limit 4 KiB)"},
        {"{", "message is not JSON"},
        {R"({"kind":"patch"})", "a message needs a type"},
        {R"({"type":"snapshot","tasks":[]})", "unknown message type \"snapshot\""},
        {R"({"type":"presence"})", "unknown message type \"presence\""},
        {R"({"type":"patch","changes":[]})", "a non-empty list of changes"},
        {R"({"type":"patch","changes":[{"op":"delete","taskId":")" + id + R"("},{"op":"delete","taskId":")" +
             id + R"("},{"op":"delete","taskId":")" + id + R"("}]})",
         "too many changes in one message (limit 2)"},
        {R"({"type":"patch","changes":[{"op":"reorder"}]})", "change 0: reorder is not accepted"},
        {R"({"type":"patch","changes":[{"op":"merge"}]})", "change 0: unknown op \"merge\""},
        {R"({"type":"patch","changes":[{"op":"delete","taskId":"A"}]})", "taskId must be a lowercase UUID"},
        {R"({"type":"updateField","taskId":")" + id +
             R"(","fields":{"title":"too long a title","updatedAt":2}})",
         "title must be a text of at most 8 bytes"},
        {R"({"type":"updateField","taskId":")" + id + R"(","fields":{"createdAt":2}})",
         "field createdAt cannot be updated"},
        {R"({"type":"updateField","taskId":")" + id + R"(","fields":{"pos":1e13,"updatedAt":2}})",
         "pos must be a number"},
        {R"({"type":"createBatch","tasks":[{"id":")" + id + R"("}]})", "task 0: a task needs title"},
        {R"({"type":"loadOlder","cursor":"x","limit":50})", "loadOlder needs a numeric cursor and limit"},
        // Past the limits, the reader's own checks still hold: every update is stamped.
        {R"({"type":"updateField","taskId":")" + id + R"(","fields":{"title":"x"}})",
         "missing \"updatedAt\""},
    };
    for (const auto& c : cases) {
        // Only part of the reason is matched, because it can carry a prefix such as the change
        // index.
        auto read = parseRoomMessage(c.text, UnknownOps::Reject, limits);
        if (c.refusal.empty()) {
            EXPECT_TRUE(read) << c.text << ": " << read.error;
        } else {
            EXPECT_FALSE(read) << c.text;
            EXPECT_NE(read.error.find(c.refusal), std::string::npos) << c.text << ": " << read.error;
        }
    }
}

TEST(RoomMessages, UnknownOpsAreSkippedByClientsAndRefusedByTheServer) {
    // The first change has an op no reader knows. The second is an ordinary delete.
    const char* text = R"({"type":"patch","changes":[{"op":"merge"},{"op":"delete","taskId":"a"}]})";
    auto client = parseRoomMessage(text);
    ASSERT_TRUE(client);
    // The default read drops the unknown change and keeps the delete. Under Reject the same text
    // fails as a whole.
    ASSERT_EQ(client.value->changes.size(), 1u);
    EXPECT_EQ(client.value->changes[0].op, ChangeOp::Delete);
    EXPECT_FALSE(parseRoomMessage(text, UnknownOps::Reject));
}

} // namespace
} // namespace nubo
