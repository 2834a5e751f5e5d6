#pragma once

// One bucket's live room: its task list in memory, the number of the last change, and the connections
// listening. Every applied change set gets the next number, goes to the committer, and is broadcast to
// every connection (the sender included) once it is on disk, as one shared immutable text.
//
// Several servers may serve one bucket on one database, which numbers each bucket's change sets. When
// another server has stored the bucket's next numbers first, the commit holds the bucket and hands the
// room what that server stored: the room broadcasts those change sets in order, applies its own waiting
// ones again on top, numbers them after, and the same commit stores them (`rebase`). A write that comes
// back stale all the same catches up the same way from a read of the log and is stored anew. So its
// connections see every number once, in order, and nothing a client sent is lost.

#include "base/json.h"
#include "core/host.h"
#include "core/task.h"
#include "history/history_recorder.h"
#include "rooms/committer.h"
#include "rooms/room_hub.h"
#include "sync/changes.h"
#include "sync/room_messages.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

/// What the change log keeps of each change set.
enum class HistoryKeeping {
    /// Everything: the history lists and restores it, other servers replay it.
    Keep,
    /// What the history lists and restores, without the change sets as broadcast: one server alone on
    /// its database, which no other server replays from. A room of its own that falls behind (which
    /// only another process on the same file could cause) takes the stored list whole instead.
    HistoryOnly,
    /// Only what other servers of the same database replay (no history is kept).
    ChangesOnly,
    /// Nothing: one server alone, with no history.
    Off,
};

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
    /// `storage` is read when the room has to catch up with changes stored by another server.
    Room(std::string bucketId, TaskList tasks, std::int64_t seq, Storage& storage, Committer& committer,
         const Clock& clock, const Calendar& calendar, std::function<void()> onIdle,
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

    /// Another server stored the bucket's change `seq` (nothing: changes may have been missed). The room
    /// catches up on its lane, once none of its own changes is on its way to the disk.
    void heard(std::optional<std::int64_t> seq);
    /// The number of the last change the room knows stored.
    std::int64_t storedSeq() const { return storedSeq_.load(); }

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

    /// A change set applied in memory and not stored yet, with what it needs to be applied again on top
    /// of changes another server stored first.
    struct Pending {
        ChangeSet changes;
        std::string origin;
        ChangeAuthor author;
        /// Runs once it is stored (Stored) or can no longer be (what prevented it).
        std::function<void(CommitOutcome)> then;
        /// When set, receives the number of the change set (its tree repair's, if it has one).
        std::shared_ptr<std::int64_t> seqOut;
        /// Its number and the last of its tree repair's, set each time it is numbered.
        std::int64_t seq = 0;
        std::int64_t lastSeq = 0;
        /// What to broadcast once stored: the patch and its tree repair (or nothing).
        std::shared_ptr<const std::string> patch;
        std::shared_ptr<const std::string> mend;
        /// The room's list with it applied.
        TaskListPtr after;
    };

    /// Applies a validated change set under the room's lock, numbers it, mends the tree, and hands the
    /// result (and its step of the history, made by `author`) to the committer; `then` runs after the
    /// broadcast.
    void applyLocked(const ChangeSet& changes, std::string_view origin, const ChangeAuthor& author,
                     std::function<void(CommitOutcome)> then, std::shared_ptr<std::int64_t> seqOut = nullptr);
    /// Applies `pending` on the list in memory and numbers it after the last number; answers its write
    /// for the committer.
    Committer::Entry numberLocked(Pending& pending);
    /// On the lane, with what became of the write of a change set numbered in `generation`.
    void settle(std::uint64_t generation, CommitOutcome outcome);
    /// On the lane, while none of the room's writes is stored and not yet settled: reads what other
    /// servers stored since the last stored number, broadcasts it, and applies, numbers and queues the
    /// waiting change sets again on top. Answers what to run once the lock is let go.
    std::vector<std::function<void()>> catchUpLocked();
    /// Inside a commit that found the bucket moved on by another server (`since`): catches up with it and
    /// answers the waiting change sets numbered again after it, or nothing to be left out.
    std::vector<Committer::Entry> rebase(std::uint64_t generation, const ChangesSince& since);
    /// Takes the stored changes in `since` as the stored list (replayed, or reloaded when the log cannot
    /// replay them) and broadcasts them; false when the reload failed.
    bool advanceLocked(const ChangesSince& since);
    /// The waiting change sets applied again on the stored list and numbered after it, as writes.
    std::vector<Committer::Entry> renumberPendingLocked();
    /// Gives everything waiting up (telling each `why`) and closes every connection with `code`.
    std::vector<std::function<void()>> failLocked(std::uint16_t code, std::string_view reason,
                                                  CommitOutcome why = CommitOutcome::Failed);
    /// Gives up every waiting change set (the storage failed, or the bucket is gone), telling each `why`.
    std::vector<std::function<void()>> dropPendingLocked(CommitOutcome why = CommitOutcome::Stale);
    /// Starts a new numbering: writes queued under the old one are left out of their batch.
    void withdrawQueuedLocked();
    void editLocked(const RoomEdit& edit, std::function<void(std::string)> done, const ChangeAuthor& author);
    /// The member speaking through `peer`.
    ChangeAuthor authorOf(const std::shared_ptr<RoomPeer>& peer);
    /// Sends `text` to one peer after everything queued for the disk so far.
    void replyLocked(const std::shared_ptr<RoomPeer>& peer, std::shared_ptr<const std::string> text);
    /// What a snapshot holds: the stored list, or a page of older tasks answering "loadOlder".
    enum class SnapshotPart { WholeList, OlderPage };
    std::shared_ptr<const std::string> snapshotLocked(SnapshotPart part) const;
    /// True when the peer is listening and no snapshot after a refusal is already on its way to it; it is
    /// then marked as on its way.
    bool claimResyncLocked(const std::shared_ptr<RoomPeer>& peer);
    void broadcast(const std::shared_ptr<const std::string>& text);
    void finishEntry();

    const std::string bucketId_;
    Storage& storage_;
    Committer& committer_;
    const Clock& clock_;
    const Calendar& calendar_;
    std::function<void()> onIdle_;
    const HistoryKeeping history_;
    HistoryRecorder recorder_; // guarded by mutex_

    std::mutex mutex_; // guards the lists, numbers and the counts below
    /// In memory: the stored list with the waiting change sets applied.
    TaskListPtr tasks_;
    std::int64_t seq_ = 0;
    /// The list as last stored, and its number: what a new connection's snapshot shows, and where a
    /// catch-up starts. Written on the lane only.
    TaskListPtr stored_;
    std::atomic<std::int64_t> storedSeq_{0};
    /// Applied, numbered and queued, in number order; not stored yet.
    std::deque<Pending> pending_;
    /// The numbering the queued writes belong to, and the flag that withdraws them.
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> withdrawn_ = std::make_shared<std::atomic<bool>>(false);
    /// A number another server stored that the room has not caught up with yet (0: none known).
    std::int64_t wantedSeq_ = 0;
    bool catchUpQueued_ = false;
    /// The time of the last change set kept in the history.
    TimeMs lastAt_ = 0;
    int inflight_ = 0;
    bool forgotten_ = false;

    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
};

} // namespace nubo::server
