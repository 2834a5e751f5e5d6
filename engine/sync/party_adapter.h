#pragma once

// The client of one bucket's live room: the task store's adapter for cloud buckets. It shows the device
// copy first, then the room's lists, sends every local change, and hands the other members' changes
// back. Its own changes stay unconfirmed until the server echoes them in its order; until then they win
// over older values arriving from others and over snapshots, so every client ends with the server's list
// without ever losing text typed after a change was sent.

#include "store/storage_adapter.h"
#include "sync/room_connection.h"
#include "sync/room_host.h"
#include "sync/room_messages.h"
#include "sync/room_outbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nubo {

inline constexpr double ROOM_WAIT_MS = 15000;
inline constexpr double HIDDEN_CLOSE_MS = 120000;

/// Where the room is.
struct RoomSettings {
    /// The collaboration server's base address; "https://" is assumed when it names no scheme.
    std::string serverBase;
};

/// The room's socket address: wss (ws for local and private-network hosts), the base address's host,
/// "/parties/bucket-party/<bucketId>", and the form-encoded query `_pk` then `token`.
std::string roomUrl(const std::string& serverBase, const std::string& bucketId,
                    const std::string& connectionId, const std::string& token);

/// Device key of the copy of one bucket's tasks.
std::string taskCacheKey(const std::string& bucketId);

class PartyAdapter final : public StorageAdapter {
public:
    /// Connects at once. `host` and `tokens` outlive the adapter.
    PartyAdapter(std::string bucketId, RoomSettings settings, RoomHost& host, TokenSource& tokens);
    ~PartyAdapter() override;
    PartyAdapter(const PartyAdapter&) = delete;
    PartyAdapter& operator=(const PartyAdapter&) = delete;

    void loadCached(ListCallback done) override;
    void startListener(std::function<TaskListPtr()> getTasks, RemoteCallback onRemoteTasks) override;
    /// May call `done` before returning when the first snapshot is already in.
    void loadFresh(int limit, std::function<void(LoadResult)> done) override;
    void createBatch(TaskListPtr tasks, std::function<void(std::optional<std::string> error)> done) override;
    void saveSnapshot(TaskListPtr tasks) override;
    void syncChanges(const TaskListPtr& before, const TaskListPtr& after) override;
    void syncField(const std::string& taskId, const Json& fields) override;
    void loadOlder(TimeMs cursor, int limit, ListCallback done) override;
    void teardown() override;
    void sendNext() override;
    Unsubscribe onNextResponse(NextCallback callback) override;
    void setOnRefused(std::function<void(const std::string& reason)> callback) override;

    const std::string& bucketId() const { return bucketId_; }
    const std::string& connectionId() const { return connectionId_; }
    RoomConnection::State connectionState() const;

    /// A received message after the adapter's own bookkeeping: snapshots carry our unconfirmed changes
    /// laid over them, patches have lost the values ours will overwrite, and `own` marks an echo.
    struct Incoming {
        RoomMessageType type = RoomMessageType::Unknown;
        TaskListPtr tasks;
        bool older = false;
        ChangeSet changes;
        bool own = false;
        const std::vector<NextItem>* items = nullptr;
    };

private:
    using Handler = std::function<void(const Incoming&)>;
    using HandlerId = std::uint64_t;

    HandlerId addHandler(Handler handler);
    /// Calls `done` once: with the first incoming message `isReply` accepts, or with nothing when none
    /// arrives within the room's wait.
    void awaitReply(std::function<bool(const Incoming&)> isReply, std::function<void(const Incoming*)> done);
    void removeHandler(HandlerId id);
    void send(RoomMessage message);
    void flush();
    void onOpen();
    void onClose(int code, const std::string& reason);
    void onText(const std::string& text);
    void handle(const std::string& text);
    void settleInitial(TaskListPtr tasks);
    TaskListPtr withUnconfirmed(TaskListPtr tasks) const;
    void onVisibility(bool visible);
    void log(LogLevel level, const std::string& text);
    void clearTimer(Scheduler::TimerId& timer);

    std::string bucketId_;
    RoomSettings settings_;
    RoomHost& host_;
    std::string connectionId_;
    std::shared_ptr<RoomOutbox> outbox_;
    std::unique_ptr<RoomConnection> connection_;

    std::vector<std::pair<HandlerId, Handler>> handlers_;
    HandlerId lastHandlerId_ = 0;
    /// Texts that arrived before the unconfirmed changes of earlier sessions were read.
    std::vector<std::string> inbox_;
    /// Steps that wait for those changes (cache reads lay them over the copy).
    std::vector<std::function<void()>> whenReady_;
    std::optional<std::int64_t> lastSeq_;

    std::optional<TaskListPtr> initial_;
    std::vector<std::function<void(LoadResult)>> initialWaiters_;
    Scheduler::TimerId initialTimer_ = 0;
    std::vector<Scheduler::TimerId> waitTimers_;

    std::function<void(const std::string&)> onRefused_;
    PageVisibility::Unsubscribe stopVisibility_;
    Scheduler::TimerId hiddenTimer_ = 0;
    bool tornDown_ = false;
    /// Callbacks from the host can outlive the adapter; they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nubo
