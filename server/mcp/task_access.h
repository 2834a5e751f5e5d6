#pragma once

// How the assistant endpoint reads and changes a bucket's tasks. Changes go through the live rooms, so
// they are numbered, stored and broadcast like any member's edit; a server without rooms writes the same
// numbered change straight to storage.

#include "rooms/room_hub.h"
#include "storage/storage.h"

#include <functional>
#include <mutex>
#include <string>

namespace nubo::server {

class TaskAccess {
public:
    explicit TaskAccess(Storage& storage) : storage_(storage) {}

    void setRoomHub(RoomHub* rooms) { rooms_ = rooms; }

    /// Runs `edit` on the bucket's current list before returning, then applies its change set; `done`
    /// gets an empty text once the change is stored (at once for a read), or what went wrong.
    void edit(const std::string& bucketId, const RoomEdit& edit, const std::function<void(std::string)>& done,
              const ChangeAuthor& author = {});

    /// The bucket's current list.
    TaskList read(const std::string& bucketId);

private:
    void editInStorage(const std::string& bucketId, const RoomEdit& edit,
                       const std::function<void(std::string)>& done);

    Storage& storage_;
    RoomHub* rooms_ = nullptr;
    // Without rooms, read-modify-write of a bucket must not interleave with another.
    std::mutex storageMutex_;
};

} // namespace nubo::server
