#pragma once

// How the assistant endpoint reads and changes a bucket's tasks: through the live rooms, so that changes
// are numbered, stored and broadcast like any member's edit.

#include "rooms/room_hub.h"

#include <functional>
#include <string>

namespace nubo::server {

class TaskAccess {
public:
    explicit TaskAccess(RoomHub& rooms) : rooms_(rooms) {}

    /// Runs `edit` on the bucket's current list before returning, then applies its change set; `done`
    /// gets an empty text once the change is stored (at once for a read), or what went wrong.
    void edit(const std::string& bucketId, const RoomEdit& edit, const std::function<void(std::string)>& done,
              const ChangeAuthor& author = {});

    /// The bucket's current list.
    TaskList read(const std::string& bucketId);

private:
    RoomHub& rooms_;
};

} // namespace nubo::server
