#pragma once

// A WebSocket connection that keeps itself up: it retries after every close it did not ask for, with a
// growing delay, and asks for a fresh ID token before every attempt because the room checks it on
// connect and tokens expire while a page stays open for days.

#include "sync/room_host.h"

#include <functional>
#include <memory>
#include <string>

namespace nubo {

/// Delay before the n-th consecutive retry (n from 1): 3000 × 1.3^(n−1) ms, at most 10000 ms.
double reconnectDelayMs(int retry);

inline constexpr double CONNECT_TIMEOUT_MS = 4000;
/// A connection open this long counts as stable and starts the retry count afresh.
inline constexpr double STABLE_CONNECTION_MS = 5000;

/// Builds the socket address for one attempt from the ID token of that attempt.
using UrlBuilder = std::function<std::string(const std::string& token)>;

class RoomConnection {
public:
    enum class State { Connecting, Open, Closing, Closed };

    struct Listener {
        std::function<void()> onOpen;
        std::function<void(const std::string& text)> onMessage;
        /// A close the client did not ask for (including a failed attempt that had opened).
        std::function<void(int code, const std::string& reason)> onClose;
    };

    RoomConnection(SocketFactory& sockets, TokenSource& tokens, Scheduler& scheduler, UrlBuilder url,
                   Listener listener);
    ~RoomConnection();
    RoomConnection(const RoomConnection&) = delete;
    RoomConnection& operator=(const RoomConnection&) = delete;

    /// The first attempt, at once.
    void start();
    /// Sends on the open socket; the caller checks state() first.
    void send(const std::string& text);
    /// A close asked for by the client: no retry until reconnect().
    void close();
    /// Starts afresh: the retry count is reset and an attempt starts at once.
    void reconnect();

    /// While waiting between retries and after close() this is Closed.
    State state() const { return state_; }

private:
    void attempt();
    void connectWith(const std::string& token);
    void onSocketOpen(std::uint64_t attempt);
    void onSocketClose(std::uint64_t attempt, int code, const std::string& reason);
    void scheduleRetry();
    void dropSocket();
    void clearTimer(Scheduler::TimerId& timer);

    SocketFactory& sockets_;
    TokenSource& tokens_;
    Scheduler& scheduler_;
    UrlBuilder url_;
    Listener listener_;

    State state_ = State::Closed;
    std::unique_ptr<Socket> socket_;
    /// Tells events of a socket that was replaced or dropped from those of the current one.
    std::uint64_t attempt_ = 0;
    int retries_ = 0;
    bool closedByClient_ = false;
    Scheduler::TimerId retryTimer_ = 0;
    Scheduler::TimerId connectTimer_ = 0;
    Scheduler::TimerId stableTimer_ = 0;
    /// Token and socket callbacks can outlive the connection; they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nubo
