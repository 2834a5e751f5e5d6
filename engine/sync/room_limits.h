#pragma once

// What a server accepts in one room message, beyond the shape the reader checks: sizes, id formats, the
// message types a client may send and the changes a patch may carry. A message past any limit is refused
// whole, so one message cannot exhaust a server or reach outside what a member may change.

#include "base/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace nubo {

struct RoomLimits {
    /// The text of one message.
    std::size_t maxMessageBytes = 1024 * 1024;
    /// Changes in one patch, tasks in one "createBatch".
    std::size_t maxChanges = 5000;
    std::size_t maxTitleBytes = 10 * 1024;
    std::size_t maxNotesBytes = 256 * 1024;
    std::size_t maxTags = 100;
    std::size_t maxTagBytes = 100;
    std::size_t maxAssigneeBytes = 100;
    int maxDepth = 1000;
};

/// Ids of buckets and tasks from a client: a UUID in lowercase text form, 8-4-4-4-12 hex digits.
bool isValidId(std::string_view id);

/// Empty when `task` is a whole task record within the limits; else what is wrong with it.
std::string checkTask(const Json& task, const RoomLimits& limits);

/// Empty when `fields` is an object of updatable task fields (not `id` or `createdAt`) within the limits;
/// else what is wrong.
std::string checkFields(const Json& fields, const RoomLimits& limits);

/// Why a message text longer than the limit is refused.
std::string messageTooLarge(const RoomLimits& limits);

/// Empty when a client may send `message`: one of the types a client sends, within the limits; else why
/// the server refuses it.
std::string checkClientMessage(const Json& message, const RoomLimits& limits);

} // namespace nubo
