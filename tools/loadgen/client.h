#pragma once

// One simulated room client: a WebSocket connection that owns one task and keeps rewriting its title
// with the moment of sending, and that times every title it receives against that moment. All of a
// client's work runs on the one thread of its io_context, so it needs no locks; what the threads share
// is read-mostly and atomic.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace nubo::loadgen {

using Clock = std::chrono::steady_clock;

/// Nanoseconds on the clock every thread of the generator reads.
inline std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/// State of a run that every client reads.
struct RunState {
    /// Updates sent at or after this moment, and received before `measureUntil`, are measured.
    std::atomic<std::int64_t> measureFrom{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> measureUntil{std::numeric_limits<std::int64_t>::max()};
    /// Clients keep sending while set.
    std::atomic<bool> sending{false};
    /// Set before the connections are torn down, so that their closing is not counted as a failure.
    std::atomic<bool> stopping{false};
    /// In "max" mode, the number of unconfirmed updates each client keeps in flight; 0 otherwise.
    int window = 0;
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};
};

/// What the clients of one thread measured; merged after the run.
struct ThreadStats {
    std::vector<std::int64_t> latenciesNs;
    std::uint64_t confirmed = 0;
    /// Patches whose change number was not the one after the last the client had: a change lost, repeated
    /// or out of order (servers that number their changes only).
    std::uint64_t seqFaults = 0;
    /// Close codes of connections that ended during the run (0 when the connection just broke).
    std::vector<int> closedCodes;
};

class Client {
public:
    Client(boost::asio::io_context& io, RunState& run, ThreadStats& stats, std::string host,
           std::uint16_t port, std::string target);

    // Everything below must run on the client's io_context.

    /// Connects, upgrades and reads until the server's snapshot arrives, then counts as connected.
    void connect();
    /// Creates the client's task in its room.
    void sendCreate();
    /// Sends one update now and then every `interval` from `first` on, while the run is sending.
    void startTicking(Clock::time_point first, Clock::duration interval);
    /// Sends updates until `run.window` are unconfirmed; each confirmation sends the next.
    void fillWindow();
    /// Closes the connection at once (like a client that goes away).
    void shutdown();

private:
    void fail(const boost::beast::error_code& ec);
    void read();
    void onMessage(std::string_view text);
    /// Checks that a numbered message follows the last one without a gap.
    void checkSeq(std::string_view text, bool snapshot);
    void sendUpdate();
    void send(std::string text);
    void write();
    void tick();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::asio::steady_timer timer_;
    RunState& run_;
    ThreadStats& stats_;
    std::string host_;
    std::uint16_t port_;
    std::string target_;
    std::string pk_;
    std::string taskId_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool connected_ = false;
    bool closed_ = false;
    int pending_ = 0;
    std::int64_t counter_ = 0;
    /// The number of the last change received (from the snapshot, then each patch); -1 before any.
    std::int64_t seq_ = -1;
    Clock::time_point next_;
    Clock::duration interval_{};
};

/// A random lowercase version-4 UUID.
std::string randomUuid();

} // namespace nubo::loadgen
