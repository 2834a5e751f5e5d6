/*
 * Turns room notices into text and back, and runs the thread that receives them from PostgreSQL.
 * start launches run, which connects, issues LISTEN, calls the resumed handler and passes the
 * connection to listenOn. Any StorageError drops control back to run, which waits with doubling
 * backoff and reconnects. stop sets the stopping flag and writes the wake pipe once, so whichever
 * poll the thread is in returns at once.
 */
#include "storage/pg_listener.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace nubo::server::pg {

namespace {

constexpr std::string_view CHANGED = "changed";
constexpr std::string_view MEMBER_REMOVED = "member-removed";
constexpr std::string_view BUCKET_DELETED = "bucket-deleted";

// Reconnecting waits this long after the first failure, twice as long after each further one, at most
// the last.
constexpr int FIRST_RETRY_MS = 100;
constexpr int LAST_RETRY_MS = 5000;
// A connection silent this long is asked whether it still answers: a peer that vanished without closing
// shows only then.
constexpr int IDLE_CHECK_MS = 10000;

/// The next space-separated word of `text`, taken off its front.
std::string_view takeWord(std::string_view& text) {
    // Example: "changed b1 42" gives "changed" and leaves "b1 42"; text without a space is
    // returned whole and leaves nothing.
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    return word;
}

} // namespace

// Inverse of readNotice: Changed with bucket "b1" and seq 42 gives "changed b1 42". The return
// after the switch is reached only for a kind outside the three enumerators.
std::string noticeText(const RoomNotice& notice) {
    switch (notice.kind) {
    case RoomNotice::Kind::Changed:
        return std::string(CHANGED) + ' ' + notice.bucketId + ' ' + std::to_string(notice.seq);
    case RoomNotice::Kind::MemberRemoved:
        return std::string(MEMBER_REMOVED) + ' ' + notice.bucketId + ' ' + notice.uid;
    case RoomNotice::Kind::BucketDeleted:
        return std::string(BUCKET_DELETED) + ' ' + notice.bucketId;
    }
    return {};
}

// A missing bucket id rejects any text, and each kind demands an exact tail. Changed needs a whole
// number and nothing after it, so "changed b1 42x" fails. MemberRemoved needs a non-empty rest,
// and BucketDeleted needs no rest at all.
std::optional<RoomNotice> readNotice(std::string_view text) {
    RoomNotice notice;
    std::string_view kind = takeWord(text);
    notice.bucketId = std::string(takeWord(text));
    if (notice.bucketId.empty()) {
        return std::nullopt;
    }
    if (kind == CHANGED) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), notice.seq);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        notice.kind = RoomNotice::Kind::Changed;
        return notice;
    }
    if (kind == MEMBER_REMOVED && !text.empty()) {
        notice.kind = RoomNotice::Kind::MemberRemoved;
        notice.uid = std::string(text); // last, so a uid may hold any character
        return notice;
    }
    if (kind == BUCKET_DELETED && text.empty()) {
        notice.kind = RoomNotice::Kind::BucketDeleted;
        return notice;
    }
    return std::nullopt;
}

// The pipe exists from construction, so stop can wake the thread whenever it runs.
Listener::Listener(ConnectionSettings settings, Handlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {
    if (::pipe(wake_) != 0) {
        throw StorageError("cannot make the listener's wake-up pipe");
    }
}

// stop must come before the pipe closes, since the thread may still be polling its read end.
Listener::~Listener() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Listener::start() {
    thread_ = std::thread([this] { run(); });
}

// exchange lets only the first call write the byte. The byte is never read, so the pipe stays
// readable and every later poll returns at once. A listener that was never started has no joinable
// thread and simply returns.
void Listener::stop() {
    if (!stopping_.exchange(true)) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// With fd below zero only the wake pipe is polled, which makes this a sleep that stop cuts short.
bool Listener::waitFor(int fd, int ms) {
    std::array<pollfd, 2> fds{{{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}}};
    ::poll(fds.data(), fd < 0 ? 1 : 2, ms);
    return !stopping_.load();
}

// Example: retries wait 100, 200, 400, 800, 1600 and 3200 ms, then 5000 each time after. A
// successful connection resets the wait to 100, and only the first failure in a series is logged.
void Listener::run() {
    int retryMs = FIRST_RETRY_MS;
    bool failing = false;
    while (!stopping_.load()) {
        try {
            Connection connection(settings_);
            // LISTEN is issued before resumed runs, so any change committed after the resumed
            // handler reads the database is still announced, and none is lost in between.
            connection.exec("LISTEN " + std::string(ROOMS_CHANNEL));
            if (failing) {
                std::fprintf(stderr, "nubo-server: hearing the other servers again\n");
            }
            failing = false;
            hearing_.store(true);
            retryMs = FIRST_RETRY_MS;
            // Whatever was stored while nobody listened is read now.
            handlers_.resumed();
            listenOn(connection);
        } catch (const StorageError& error) {
            if (!failing && !stopping_.load()) {
                std::fprintf(stderr, "nubo-server: cannot hear the other servers (%s); retrying\n",
                             error.what());
            }
            failing = true;
            hearing_.store(false);
        }
        if (!waitFor(-1, retryMs)) {
            return;
        }
        retryMs = std::min(retryMs * 2, LAST_RETRY_MS);
    }
}

// After an idle poll, SELECT 1 tests the connection; after readable input, PQconsumeInput takes it
// in. Either way the queued notices are drained, and any text readNotice rejects is dropped
// without a word.
void Listener::listenOn(Connection& connection) {
    PGconn* conn = connection.handle();
    while (!stopping_.load()) {
        const int socket = PQsocket(conn);
        if (socket < 0) {
            throw StorageError("the listening connection closed");
        }
        std::array<pollfd, 2> fds{{{wake_[0], POLLIN, 0}, {socket, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), IDLE_CHECK_MS);
        if (stopping_.load()) {
            return;
        }
        if (ready == 0) {
            connection.exec("SELECT 1"); // throws when the database no longer answers
        } else if (PQconsumeInput(conn) != 1 || PQstatus(conn) != CONNECTION_OK) {
            throw StorageError("the listening connection closed");
        }
        while (PGnotify* raw = PQnotifies(conn)) {
            // A null payload is read as empty text, which readNotice rejects for its missing
            // bucket id.
            auto notice = readNotice(raw->extra ? raw->extra : "");
            // Freed before the handler runs; the parsed notice already holds its own copies of the
            // strings.
            PQfreemem(raw);
            if (notice) {
                handlers_.notice(*notice);
            }
        }
    }
}

} // namespace nubo::server::pg
