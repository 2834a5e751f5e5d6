#pragma once

// What the rest of the server asks of the live rooms: changes that arrive outside a room connection, and
// closing the connections of someone who lost access.

#include "core/json.h"

#include <functional>
#include <string>

namespace nubo::server {

class RoomHub {
public:
    virtual ~RoomHub() = default;

    /// Creates `task` (already validated) in the bucket as a numbered change: stored, then broadcast to the
    /// room like any patch. `done` runs after the commit with an empty text, or with an error text.
    virtual void appendTask(const std::string& bucketId, Json task,
                            std::function<void(std::string)> done) = 0;

    /// Closes every room connection of `uid` to the bucket with 4003.
    virtual void closeMember(const std::string& bucketId, const std::string& uid) = 0;

    /// Closes every connection of the bucket's room with 4003 and forgets the room.
    virtual void closeBucket(const std::string& bucketId) = 0;
};

} // namespace nubo::server
