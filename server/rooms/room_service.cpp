/*
 * Keeps one live Room per bucket in a map guarded by a single mutex. A room is loaded from storage
 * the first time a join, append or edit names it, and erased once it reports itself idle. Each
 * room is bound at load time to one Committer, chosen by hashing the bucket id over the lanes
 * given to the constructor, so every commit of a bucket goes through that committer. Calls that
 * may create a room hold the mutex through roomLocked. Notifications and closes only copy a live
 * room out under the lock and call it after the lock is dropped.
 */
#include "rooms/room_service.h"

#include "core/task_json.h"
#include "rooms/stored_tasks.h"
#include "sync/tree_repair.h"

#include <stdexcept>

namespace nubo::server {

std::size_t roomLane(std::string_view bucketId, std::size_t lanes) {
    // With zero lanes this returns 0 instead of dividing by zero; otherwise the result lies in [0,
    // lanes), e.g. a hash of 10 over 3 lanes gives lane 1, and a given id maps to the same lane
    // within one process.
    return lanes == 0 ? 0 : std::hash<std::string_view>{}(bucketId) % lanes;
}

RoomService::RoomService(Storage& storage, AuthService& auth, const Clock& clock, const Calendar& calendar,
                         std::vector<Committer::Post> lanes, HistoryKeeping history)
    : storage_(storage), auth_(auth), clock_(clock), calendar_(calendar), history_(history) {
    // An empty list is refused because committerFor indexes committers_ with roomLane, which
    // returns 0 even for zero lanes and would then index an empty vector.
    if (lanes.empty()) {
        throw std::invalid_argument("rooms need at least one lane to commit on");
    }
    for (auto& post : lanes) {
        // Committers are built in the order given, so index i of committers_ is the lane i that
        // roomLane computes.
        committers_.push_back(std::make_unique<Committer>(storage, std::move(post)));
    }
}

RoomService::~RoomService() {
    // Stops the committers while committers_ still owns them.
    stop();
}

void RoomService::stop() {
    for (auto& committer : committers_) {
        committer->stop();
    }
}

Committer& RoomService::committerFor(const std::string& bucketId) {
    // The constructor keeps committers_ non-empty, so this index is always in range.
    return *committers_[roomLane(bucketId, committers_.size())];
}

Admission RoomService::admit(const std::string& bucketId, const std::string& idToken) {
    // A failed token is refused before storage is consulted; refusals carry an empty uid, and
    // callers tell success by a zero refusal code.
    auto claims = auth_.verify(idToken);
    if (!claims) {
        return {{}, CLOSE_INVALID_TOKEN};
    }
    // Only the presence of a role for the verified uid matters here, not which role it is.
    if (!storage_.memberRole(bucketId, claims->uid)) {
        return {{}, CLOSE_NOT_MEMBER};
    }
    return {claims->uid, 0};
}

std::shared_ptr<Room> RoomService::roomLocked(const std::string& bucketId) {
    auto found = rooms_.find(bucketId);
    // A forgotten room still in the map counts as missing: it is reloaded from storage and the
    // assignment below overwrites the stale entry.
    if (found != rooms_.end() && !found->second->forgotten()) {
        return found->second;
    }
    RoomData data = storage_.loadRoom(bucketId);
    TaskList tasks = readStoredTasks(bucketId, data);
    // Rows come back in pos order, which the stored list always keeps; mend anyway should an older
    // server have stored a broken tree, so every client starts from a well-formed one.
    // The mend is a numbered change like any other, so that a server sharing the database hears it too.
    TreeRepair repair = repairTree(tasks, clock_.now());
    // The room receives the last stored seq, its bucket's committer and a release callback that
    // captures this, so the service must outlive every room it hands out.
    auto room = std::make_shared<Room>(
        bucketId, std::move(tasks), data.seq, storage_, committerFor(bucketId), clock_, calendar_,
        [this, bucketId] { release(bucketId); }, history_);
    // Only a tree that needed mending produces an edit; the edit ignores the list it is given and
    // returns the precomputed changes, and any error it reports is discarded.
    if (!repair.changes.empty()) {
        room->editTasks(
            [changes = std::move(repair.changes)](const TaskList&) {
                return RoomEditResult{changes, {}};
            },
            [](const std::string&) {});
    }
    rooms_[bucketId] = room;
    return room;
}

void RoomService::release(const std::string& bucketId) {
    std::lock_guard lock(mutex_);
    auto found = rooms_.find(bucketId);
    // Only an idle room is dropped; a bucket not in the map is left alone.
    if (found != rooms_.end() && found->second->idle()) {
        rooms_.erase(found);
    }
}

std::shared_ptr<Room> RoomService::join(const std::string& bucketId, const std::shared_ptr<RoomPeer>& peer,
                                        const std::string& uid, const std::string& connectionId) {
    // Loading and joining share one lock, so release, which takes the same mutex, cannot drop the
    // room between its load and the peer joining.
    std::lock_guard lock(mutex_);
    auto room = roomLocked(bucketId);
    room->join(peer, uid, connectionId);
    return room;
}

void RoomService::appendTask(const std::string& bucketId, Json json, std::function<void(std::string)> done,
                             const ChangeAuthor& author) {
    // The JSON is read before the lock is taken, so a malformed task is answered through done
    // without loading the room.
    auto task = readTask(json);
    if (!task) {
        done(task.error);
        return;
    }
    std::lock_guard lock(mutex_);
    roomLocked(bucketId)->appendTask(std::move(*task.value), std::move(done), author);
}

void RoomService::editTasks(const std::string& bucketId, const RoomEdit& edit,
                            std::function<void(std::string)> done, const ChangeAuthor& author,
                            EditTiming timing) {
    {
        // The lock lives in its own scope and ends before release runs, because release locks
        // mutex_ itself and std::mutex is not recursive.
        std::lock_guard lock(mutex_);
        roomLocked(bucketId)->editTasks(edit, std::move(done), author, timing);
    }
    // A read loads the room without anyone joining it; let it go again unless a change still waits.
    release(bucketId);
}

void RoomService::heard(const std::string& bucketId, std::optional<std::int64_t> seq) {
    std::shared_ptr<Room> room;
    {
        // The room is copied out under the lock and told afterwards, so its catching up runs
        // without holding the service-wide mutex.
        std::lock_guard lock(mutex_);
        if (auto found = rooms_.find(bucketId); found != rooms_.end()) {
            room = found->second;
        }
    }
    // A room that is not live loads what is stored when it is next needed.
    if (room) {
        room->heard(seq);
    }
}

void RoomService::heardAll() {
    // A snapshot of shared_ptrs: each room stays alive through it even if release erases it from
    // the map while the rooms are being told.
    std::vector<std::shared_ptr<Room>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [bucketId, room] : rooms_) {
            live.push_back(room);
        }
    }
    for (const auto& room : live) {
        room->heard(std::nullopt);
    }
}

void RoomService::closeMember(const std::string& bucketId, const std::string& uid) {
    std::shared_ptr<Room> room;
    {
        std::lock_guard lock(mutex_);
        if (auto found = rooms_.find(bucketId); found != rooms_.end()) {
            room = found->second;
        }
    }
    if (room) {
        // The room stays in the map; unlike closeBucket, this closes only the named user's peers
        // and passes false as the last argument.
        room->closePeers(uid, CLOSE_NOT_MEMBER, "removed from the bucket", false);
    }
}

void RoomService::closeBucket(const std::string& bucketId) {
    std::shared_ptr<Room> room;
    {
        std::lock_guard lock(mutex_);
        if (auto found = rooms_.find(bucketId); found != rooms_.end()) {
            room = found->second;
            // The entry is erased before the peers are closed, so a join arriving afterwards loads
            // a fresh room from storage instead of finding this one.
            rooms_.erase(found);
        }
    }
    if (room) {
        room->closePeers({}, CLOSE_NOT_MEMBER, "bucket deleted", true);
    }
}

} // namespace nubo::server
