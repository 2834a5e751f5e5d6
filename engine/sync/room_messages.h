#pragma once

// The JSON messages of a bucket's live room, in both directions, so that the room client and the
// server read and write one format. Readers check every field: a message from the wire that does not
// have its type's shape is an error value, never a crash.

#include "base/json.h"
#include "core/task.h"
#include "core/task_json.h"
#include "search/next_item.h"
#include "sync/changes.h"
#include "sync/room_limits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

enum class RoomMessageType {
    Snapshot,    ///< server → client: the bucket's list, or with `older` a page answering "loadOlder"
    Patch,       ///< both ways: a change set; from the server with `seq` and `origin`
    UpdateField, ///< client → server: new values of some fields of one task
    CreateBatch, ///< client → server: the first contents of an empty bucket
    LoadOlder,   ///< client → server: asks for tasks created before `cursor`
    Next,        ///< client → server without fields; server → client with `items`
    Ack,         ///< server → client: "createBatch" is stored
    Error,       ///< server → client: the last message was refused
    Unknown,     ///< any other type; readers ignore it so that newer peers can add types
};

/// The name on the wire ("snapshot", "updateField", …); empty for Unknown.
std::string_view roomMessageTypeName(RoomMessageType type);

/// One room message. Only the members of its type are meaningful.
struct RoomMessage {
    RoomMessageType type = RoomMessageType::Unknown;
    /// Snapshot, CreateBatch.
    TaskListPtr tasks;
    /// Snapshot: this is a page of older tasks, not the bucket's whole list.
    bool older = false;
    /// Patch.
    ChangeSet changes;
    /// Snapshot and Patch from the server: the position in the room's order of changes.
    std::optional<std::int64_t> seq;
    /// Patch from the server: the connection id of the sender.
    std::optional<std::string> origin;
    /// UpdateField.
    std::string taskId;
    /// UpdateField: a JSON object of field names and values, always with updatedAt.
    Json fields;
    /// LoadOlder.
    TimeMs cursor = 0;
    int limit = 0;
    /// Next from the server.
    std::vector<NextItem> items;
    /// Error.
    std::string errorText;
};

Json roomMessageToJson(const RoomMessage& message);
/// The message as text. Snapshots are written straight from the list, the rest through roomMessageToJson.
std::string roomMessageText(const RoomMessage& message);

/// Reads a parsed message. A message of an unknown type reads as Unknown, which is not an error.
/// `unknownOps` says what a patch's change of an unknown op does: clients skip it, the server refuses.
ReadResult<RoomMessage> readRoomMessage(const Json& json, UnknownOps unknownOps = UnknownOps::Skip);
/// Parses and reads one message text.
ReadResult<RoomMessage> parseRoomMessage(std::string_view text, UnknownOps unknownOps = UnknownOps::Skip);

/// Reads a message from a client as a server does: refused, with the reason the client is sent, unless a
/// client may send it (checkClientMessage) within `limits`.
ReadResult<RoomMessage> readRoomMessage(const Json& json, UnknownOps unknownOps, const RoomLimits& limits);
/// Parses and reads one message text from a client, its size within `limits` too.
ReadResult<RoomMessage> parseRoomMessage(std::string_view text, UnknownOps unknownOps,
                                         const RoomLimits& limits);

Json nextItemToJson(const NextItem& item);
ReadResult<NextItem> readNextItem(const Json& json);

} // namespace nubo
