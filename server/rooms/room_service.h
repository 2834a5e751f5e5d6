#pragma once

// The live rooms of all buckets: admission of connections, loading a room on first use and dropping it
// when it falls idle, and the hooks the HTTP API uses to reach rooms.

#include "core/host.h"
#include "identity/auth.h"
#include "rooms/committer.h"
#include "rooms/room.h"
#include "rooms/room_hub.h"
#include "storage/storage.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

/// Whether a connection may enter a room: the user it speaks for, or the close code that refuses it.
struct Admission {
    std::string uid;
    std::uint16_t refusal = 0;
};

/// Which of `lanes` event loops carries the bucket's room: all of a room's connections and its commits
/// share one loop, so a change is read, stored and broadcast without passing between threads.
std::size_t roomLane(std::string_view bucketId, std::size_t lanes);

class RoomService final : public RoomHub {
public:
    /// Each room commits on the one of `lanes` (at least one) that `roomLane` names.
    RoomService(Storage& storage, AuthService& auth, const Clock& clock, const Calendar& calendar,
                std::vector<Committer::Post> lanes, HistoryKeeping history = HistoryKeeping::Keep);
    ~RoomService() override;

    /// Checks the ID token (4001 when invalid) and membership of the bucket (4003 otherwise).
    Admission admit(const std::string& bucketId, const std::string& idToken);
    /// The bucket's room, loaded when needed, with the peer joined to it.
    std::shared_ptr<Room> join(const std::string& bucketId, const std::shared_ptr<RoomPeer>& peer,
                               const std::string& uid, const std::string& connectionId);

    void appendTask(const std::string& bucketId, Json task, std::function<void(std::string)> done,
                    const ChangeAuthor& author = {}) override;
    void editTasks(const std::string& bucketId, const RoomEdit& edit, std::function<void(std::string)> done,
                   const ChangeAuthor& author = {}, EditTiming timing = EditTiming::Now) override;
    /// Another server stored the bucket's change `seq`; a live room catches up with it.
    void heard(const std::string& bucketId, std::optional<std::int64_t> seq);
    /// Changes may have been missed (the notifications were away): every live room checks the database.
    void heardAll();

    void closeMember(const std::string& bucketId, const std::string& uid) override;
    void closeBucket(const std::string& bucketId) override;

    /// Commits what is waiting and stops accepting changes; call it once the lanes no longer run.
    void stop();

private:
    std::shared_ptr<Room> roomLocked(const std::string& bucketId);
    void release(const std::string& bucketId);
    Committer& committerFor(const std::string& bucketId);

    Storage& storage_;
    AuthService& auth_;
    const Clock& clock_;
    const Calendar& calendar_;
    const HistoryKeeping history_;
    std::vector<std::unique_ptr<Committer>> committers_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Room>> rooms_;
};

} // namespace nubo::server
