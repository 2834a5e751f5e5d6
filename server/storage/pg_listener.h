#pragma once

// How servers sharing one PostgreSQL database hear each other: every commit that stores a bucket's change
// sets, removes a member or deletes a bucket sends a notification on one channel, delivered at commit to
// every server listening. A notice names the bucket and the number (or the member); what changed is read
// from the database, so notification size limits never matter. Each server keeps one listening connection
// on a thread of its own and reconnects, with backoff, when it drops.

#include "storage/pg_connection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace nubo::server::pg {

/// The channel every notice goes to.
inline constexpr std::string_view ROOMS_CHANNEL = "nubo_rooms";

/// One notice, as sent and as read back.
struct RoomNotice {
    enum class Kind { Changed, MemberRemoved, BucketDeleted };
    Kind kind = Kind::Changed;
    std::string bucketId;
    /// Changed: the bucket's stored number after the commit.
    std::int64_t seq = 0;
    /// MemberRemoved: who.
    std::string uid;
};

/// The notice's text: a word for its kind, the bucket id, then the number or the uid.
std::string noticeText(const RoomNotice& notice);
/// Reads a notice's text; nothing for a text this server does not understand (a newer server's kind).
std::optional<RoomNotice> readNotice(std::string_view text);

class Listener {
public:
    struct Handlers {
        /// Runs on the listener's thread for every notice, this server's own included.
        std::function<void(const RoomNotice&)> notice;
        /// Runs on the listener's thread whenever listening (re)starts: notices may have been missed.
        std::function<void()> resumed;
    };

    Listener(ConnectionSettings settings, Handlers handlers);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void start();
    /// Stops listening and waits for the thread.
    void stop();
    /// False from a failed attempt to listen until listening again; notices sent meanwhile are never
    /// heard, though what they announced is read once listening resumes.
    bool hearing() const { return hearing_.load(); }

private:
    void run();
    /// Listens on one connection until it drops or the listener stops.
    void listenOn(Connection& connection);
    /// Waits up to `ms` milliseconds for `fd` to be readable or the listener to stop; false once stopping.
    bool waitFor(int fd, int ms);

    const ConnectionSettings settings_;
    Handlers handlers_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hearing_{true};
    int wake_[2] = {-1, -1}; // a pipe written once to wake the thread when stopping
    std::thread thread_;
};

} // namespace nubo::server::pg
