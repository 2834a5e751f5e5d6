#pragma once

// One bucket's live room: its task list in memory, the number of the last change, and the connections
// listening. Every applied change set gets the next number, goes to the committer, and is broadcast to
// every connection (the sender included) once it is on disk, as one shared immutable text.

#include "base/json.h"
#include "core/host.h"
#include "core/task.h"
#include "rooms/committer.h"
#include "rooms/room_hub.h"
#include "sync/changes.h"
#include "sync/room_messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

/// Whether change sets are kept for history and restore (the server's history retention is not zero).
enum class HistoryKeeping { Keep, Off };

/// A room connection as the room sees it. Both calls may come from any thread.
class RoomPeer {
public:
    virtual ~RoomPeer() = default;
    /// Queues a text message; messages leave in the order they were queued.
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    /// Closes the connection with this code once what is queued has been written.
    virtual void close(std::uint16_t code, std::string_view reason) = 0;
    /// False from the moment the connection starts to go away.
    virtual bool isOpen() const = 0;
};

// Room close codes.
inline constexpr std::uint16_t CLOSE_INVALID_TOKEN = 4001;
inline constexpr std::uint16_t CLOSE_NOT_MEMBER = 4003;
inline constexpr std::uint16_t CLOSE_SERVER_ERROR = 1011;
/// The database cannot be reached now; the client reconnects as after any close it did not ask for.
inline constexpr std::uint16_t CLOSE_TRY_AGAIN_LATER = 1013;

/// The longest reason a refusal quotes back.
inline constexpr std::size_t MAX_PROBLEM_TEXT = 512;

/// Origin of the changes the server makes itself (tree repairs, tasks added over HTTP); never a
/// connection id, which are UUIDs.
inline constexpr std::string_view SERVER_ORIGIN = "server";

class Room : public std::enable_shared_from_this<Room> {
public:
    /// `onIdle` runs (on the committer's thread or a connection's) whenever the room may have become idle.
    Room(std::string bucketId, TaskList tasks, std::int64_t seq, Committer& committer, const Clock& clock,
         const Calendar& calendar, std::function<void()> onIdle,
         HistoryKeeping history = HistoryKeeping::Keep);

    const std::string& bucketId() const { return bucketId_; }

    /// Sends the peer a snapshot and starts broadcasting to it, after every change numbered so far.
    void join(const std::shared_ptr<RoomPeer>& peer, std::string uid, const std::string& connectionId);
    /// Stops broadcasting to the peer.
    void leave(const RoomPeer* peer);
    /// Handles one text message from a peer of this room.
    void receive(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                 std::string_view text);
    /// Creates one task as a numbered change from outside any connection; `done` after the commit with an
    /// empty text, or with what went wrong.
    void appendTask(Task task, std::function<void(std::string)> done, const ChangeAuthor& author = {});
    /// Runs `edit` on the list under the room's lock and applies its change set as a numbered change
    /// from outside any connection; `done` after the commit (at once when nothing changes).
    void editTasks(const RoomEdit& edit, std::function<void(std::string)> done,
                   const ChangeAuthor& author = {}, EditTiming timing = EditTiming::Now);
    /// Closes the connections of one user (or everyone's, with an empty uid); with `forget`, the room
    /// accepts nothing more (its bucket is gone).
    void closePeers(const std::string& uid, std::uint16_t code, std::string_view reason, bool forget);

    /// No connection and nothing waiting for the disk: the room can be dropped and reloaded later.
    bool idle();
    /// The room accepts nothing more (its bucket was deleted, or its state could not be stored).
    bool forgotten() {
        std::lock_guard lock(mutex_);
        return forgotten_;
    }

private:
    struct Listener {
        /// Not owned: a connection lives while its transport does, and it holds its room, so owning it
        /// here would keep both alive forever once the transport lets go.
        std::weak_ptr<RoomPeer> peer;
        std::string uid;
        /// Set once its snapshot is sent; broadcasts skip it until then.
        bool ready = false;
        /// A fresh snapshot is on its way after a refused message; further refusals before it leaves
        /// need no other.
        bool resyncPending = false;
    };

    /// Why a message was refused; empty when it was handled.
    std::string handle(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                       const RoomMessage& message);
    std::string handlePatch(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                            const ChangeSet& changes);
    std::string handleUpdateField(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                                  const RoomMessage& message);
    std::string handleCreateBatch(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                                  const TaskList& tasks);

    /// Applies a validated change set under the room's lock, numbers it, mends the tree, and hands the
    /// result (and its step of the history, made by `author`) to the committer; `then` runs after the
    /// broadcast.
    void applyLocked(const ChangeSet& changes, std::string_view origin, const ChangeAuthor& author,
                     std::function<void(bool)> then);
    void editLocked(const RoomEdit& edit, std::function<void(std::string)> done, const ChangeAuthor& author);
    /// The member speaking through `peer`.
    ChangeAuthor authorOf(const std::shared_ptr<RoomPeer>& peer);
    /// Sends `text` to one peer after everything queued for the disk so far.
    void replyLocked(const std::shared_ptr<RoomPeer>& peer, std::shared_ptr<const std::string> text);
    /// What a snapshot holds: the whole list, or a page of older tasks answering "loadOlder".
    enum class SnapshotPart { WholeList, OlderPage };
    std::shared_ptr<const std::string> snapshotLocked(SnapshotPart part) const;
    /// True when the peer is listening and no snapshot after a refusal is already on its way to it; it is
    /// then marked as on its way.
    bool claimResyncLocked(const std::shared_ptr<RoomPeer>& peer);
    void broadcast(const std::shared_ptr<const std::string>& text);
    void finishEntry();

    const std::string bucketId_;
    Committer& committer_;
    const Clock& clock_;
    const Calendar& calendar_;
    std::function<void()> onIdle_;
    const HistoryKeeping history_;

    std::mutex mutex_; // guards the list, seq and the counts below
    TaskList tasks_;
    std::int64_t seq_ = 0;
    /// The time of the last change set kept in the history.
    TimeMs lastAt_ = 0;
    int inflight_ = 0;
    bool forgotten_ = false;

    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
};

} // namespace nubo::server
