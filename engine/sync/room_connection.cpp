/*
 * Keeps one room socket alive. attempt fetches a token, connectWith opens a socket with a connect
 * timeout, and any close the client did not ask for leads to scheduleRetry, which waits
 * reconnectDelayMs before the next attempt. Every socket and token callback carries the attempt_
 * value it started under and is dropped once attempt_ has moved on, so dropSocket, a timeout or a
 * close only has to bump attempt_ to silence the old socket. retries_ grows with each scheduled
 * retry and returns to zero after a stable connection or reconnect().
 */
#include "sync/room_connection.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace nubo {

namespace {
constexpr double FIRST_RETRY_MS = 3000;
constexpr double RETRY_GROWTH = 1.3;
constexpr double MAX_RETRY_MS = 10000;
constexpr int NORMAL_CLOSE = 1000;
} // namespace

// Retry 1 gives 3000 ms, 2 gives 3900, 3 gives 5070 and 5 about 8568; 6 would be about 11139, so
// it is capped at 10000. Retry 0 or below also gives 3000.
double reconnectDelayMs(int retry) {
    return std::min(MAX_RETRY_MS, FIRST_RETRY_MS * std::pow(RETRY_GROWTH, std::max(0, retry - 1)));
}

RoomConnection::RoomConnection(SocketFactory& sockets, TokenSource& tokens, Scheduler& scheduler,
                               UrlBuilder url, Listener listener)
    : sockets_(sockets), tokens_(tokens), scheduler_(scheduler), url_(std::move(url)),
      listener_(std::move(listener)) {}

// alive_ is cleared first, so callbacks fired while the socket closes, or later by the token
// source, return without touching this object.
RoomConnection::~RoomConnection() {
    *alive_ = false;
    clearTimer(retryTimer_);
    clearTimer(connectTimer_);
    clearTimer(stableTimer_);
    if (socket_) {
        socket_->close(NORMAL_CLOSE, "");
    }
}

void RoomConnection::clearTimer(Scheduler::TimerId& timer) {
    if (timer != 0) {
        scheduler_.clearTimer(timer);
        timer = 0;
    }
}

void RoomConnection::start() {
    attempt();
}

void RoomConnection::send(const std::string& text) {
    if (state_ == State::Open && socket_) {
        socket_->send(text);
    }
}

void RoomConnection::dropSocket() {
    ++attempt_;
    clearTimer(connectTimer_);
    clearTimer(stableTimer_);
    // socket_ is emptied before close is called, and attempt_ was already bumped, so events the
    // closing socket fires are ignored.
    if (auto socket = std::move(socket_)) {
        socket->close(NORMAL_CLOSE, "");
    }
}

void RoomConnection::close() {
    closedByClient_ = true;
    clearTimer(retryTimer_);
    state_ = State::Closing;
    dropSocket();
    state_ = State::Closed;
}

void RoomConnection::reconnect() {
    closedByClient_ = false;
    retries_ = 0;
    clearTimer(retryTimer_);
    dropSocket();
    attempt();
}

void RoomConnection::attempt() {
    // When called from the retry timer, that timer id is spent by now; zeroing it lets
    // onSocketClose schedule the next retry.
    retryTimer_ = 0;
    state_ = State::Connecting;
    std::uint64_t current = ++attempt_;
    std::weak_ptr<bool> alive = alive_;
    tokens_.getToken([this, alive, current](TokenResult result) {
        auto guard = alive.lock();
        // A different attempt_ means a newer attempt, a drop or a timeout happened while the token
        // was being fetched, so this result is thrown away.
        if (!guard || !*guard || current != attempt_ || closedByClient_) {
            return;
        }
        if (!result.token) {
            scheduleRetry();
            return;
        }
        connectWith(*result.token);
    });
}

void RoomConnection::connectWith(const std::string& token) {
    std::uint64_t current = attempt_;
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive, this, current] {
        auto guard = alive.lock();
        return guard && *guard && current == attempt_;
    };
    SocketEvents events;
    events.onOpen = [this, live, current] {
        if (live()) {
            onSocketOpen(current);
        }
    };
    events.onMessage = [this, live](const std::string& text) {
        if (live() && state_ == State::Open) {
            listener_.onMessage(text);
        }
    };
    events.onClose = [this, live, current](int code, const std::string& reason) {
        if (live()) {
            onSocketClose(current, code, reason);
        }
    };
    // Browsers always follow an error with a close, which is where the retry is decided.
    events.onError = [] {};
    socket_ = sockets_.open(url_(token), std::move(events));
    // If the socket is not open within CONNECT_TIMEOUT_MS, it is closed and attempt_ is bumped, so
    // its own close event cannot schedule a second retry.
    connectTimer_ = scheduler_.setTimer(CONNECT_TIMEOUT_MS, [this, current] {
        connectTimer_ = 0;
        if (current != attempt_ || state_ != State::Connecting) {
            return;
        }
        if (socket_) {
            socket_->close(NORMAL_CLOSE, "timeout");
            socket_.reset();
        }
        ++attempt_;
        scheduleRetry();
    });
}

void RoomConnection::onSocketOpen(std::uint64_t current) {
    clearTimer(connectTimer_);
    state_ = State::Open;
    // Once the socket has stayed open for STABLE_CONNECTION_MS under the same attempt, the retry
    // count restarts, so the next drop waits 3000 ms again.
    stableTimer_ = scheduler_.setTimer(STABLE_CONNECTION_MS, [this, current] {
        stableTimer_ = 0;
        if (current == attempt_ && state_ == State::Open) {
            retries_ = 0;
        }
    });
    listener_.onOpen();
}

void RoomConnection::onSocketClose(std::uint64_t current, int code, const std::string& reason) {
    (void)current;
    clearTimer(connectTimer_);
    clearTimer(stableTimer_);
    socket_.reset();
    ++attempt_;
    state_ = State::Closed;
    listener_.onClose(code, reason);
    // The listener may have called close() or reconnect() from onClose; checking closedByClient_,
    // retryTimer_ and state_ afterwards keeps those calls from being followed by an extra retry.
    if (!closedByClient_ && retryTimer_ == 0 && state_ == State::Closed) {
        scheduleRetry();
    }
}

void RoomConnection::scheduleRetry() {
    state_ = State::Closed;
    // Counting up before computing the delay makes the first retry use retry 1, that is 3000 ms.
    ++retries_;
    std::weak_ptr<bool> alive = alive_;
    retryTimer_ = scheduler_.setTimer(reconnectDelayMs(retries_), [this, alive] {
        auto guard = alive.lock();
        if (guard && *guard) {
            attempt();
        }
    });
}

} // namespace nubo
