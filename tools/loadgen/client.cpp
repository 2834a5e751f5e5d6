/*
 * Drives one load-generating WebSocket client through connect, handshake and an endless read loop,
 * all as chained callbacks on its io_context. A client counts as connected only once its first
 * snapshot arrives; after that, patches are checked for consecutive sequence numbers and, when
 * their title carries a send time, timed into the thread's stats. Outgoing text goes through a
 * queue so at most one async_write is outstanding. Updates are paced either by a timer on absolute
 * deadlines or, in window mode, by each echo of the client's own update.
 */
#include "client.h"

#include <boost/asio/ip/tcp.hpp>

#include <charconv>
#include <cstdio>
#include <random>
#include <string_view>

namespace nubo::loadgen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::string_view SNAPSHOT_PREFIX = R"({"type":"snapshot")";
constexpr std::string_view PATCH_PREFIX = R"({"type":"patch")";
constexpr std::string_view TITLE_MARK = R"("title":"t:)";

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Forces the version nibble to 4 and the top two bits of the low half to binary 10, then prints
// the 128 bits as 8-4-4-4-12 hex digits; the generator is per thread, so threads share no state.
std::string randomUuid() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t high = random();
    std::uint64_t low = random();
    high = (high & ~0xf000ULL) | 0x4000ULL;     // version 4
    low = (low & ~(3ULL << 62)) | (2ULL << 62); // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

Client::Client(asio::io_context& io, RunState& run, ThreadStats& stats, std::string host, std::uint16_t port,
               std::string target)
    : ws_(io), timer_(io), run_(run), stats_(stats), host_(std::move(host)), port_(port), pk_(randomUuid()),
      taskId_(randomUuid()) {
    // The client's id is appended as _pk, joined with & when the target already has a query: "/r"
    // becomes "/r?_pk=<id>", "/r?a=1" becomes "/r?a=1&_pk=<id>".
    const char* separator = target.find('?') == std::string::npos ? "?" : "&";
    target_ = std::move(target) + separator + "_pk=" + pk_;
}

void Client::connect() {
    auto& stream = beast::get_lowest_layer(ws_);
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address(host_), port_),
                         [this](beast::error_code ec) {
                             if (ec) {
                                 return fail(ec);
                             }
                             // Nagle's algorithm is turned off so each small patch goes out at
                             // once rather than waiting to be coalesced.
                             beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true));
                             ws_.async_handshake(host_ + ":" + std::to_string(port_), target_,
                                                 [this](beast::error_code error) {
                                                     if (error) {
                                                         return fail(error);
                                                     }
                                                     read();
                                                 });
                         });
}

// Only the first error is handled. Before the snapshot it counts as a failed connection;
// afterwards, unless the run is stopping, it records the server's close code on a clean close and
// 0 otherwise.
void Client::fail(const beast::error_code& ec) {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (!connected_) {
        ++run_.failed;
        std::fprintf(stderr, "nubo-loadgen: connecting failed: %s\n", ec.message().c_str());
    } else if (!run_.stopping) {
        stats_.closedCodes.push_back(ec == websocket::error::closed ? ws_.reason().code : 0);
    }
}

void Client::read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        if (ec) {
            return fail(ec);
        }
        const auto data = buffer_.cdata();
        onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
        // The view handed to onMessage points into the buffer, so it must not be kept past this
        // consume.
        buffer_.consume(buffer_.size());
        read();
    });
}

void Client::checkSeq(std::string_view text, bool snapshot) {
    constexpr std::string_view SEQ_MARK = R"("seq":)";
    auto at = text.find(SEQ_MARK);
    std::int64_t seq = 0;
    if (at == std::string_view::npos ||
        std::from_chars(text.data() + at + SEQ_MARK.size(), text.data() + text.size(), seq).ec !=
            std::errc()) {
        return;
    }
    // The snapshot only sets the base; each later patch must be exactly one more: after 41, a 43
    // counts a fault yet still becomes the new base. Messages without a readable seq change
    // nothing.
    if (!snapshot && seq_ >= 0 && seq != seq_ + 1) {
        ++stats_.seqFaults;
    }
    seq_ = seq;
}

void Client::onMessage(std::string_view text) {
    // Everything before the snapshot is dropped, neither timed nor sequence-checked.
    if (!connected_) {
        if (text.starts_with(SNAPSHOT_PREFIX)) {
            connected_ = true;
            ++run_.connected;
            checkSeq(text, true);
        }
        return;
    }
    // Only the send time and the sender are read out of the text: parsing every delivery whole would make
    // the generator, not the server, what is measured.
    if (!text.starts_with(PATCH_PREFIX)) {
        return;
    }
    checkSeq(text, false);
    auto at = text.find(TITLE_MARK);
    if (at == std::string_view::npos) {
        return;
    }
    const char* digits = text.data() + at + TITLE_MARK.size();
    std::int64_t sentAt = 0;
    auto [end, ec] = std::from_chars(digits, text.data() + text.size(), sentAt);
    // The title must read "t:<digits> <sender>"; digits followed by anything but a space, or by
    // the end, are not timed.
    if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') {
        return;
    }
    const std::int64_t now = nowNs();
    const bool inWindow = now < run_.measureUntil.load(std::memory_order_relaxed);
    // Both bounds default to the maximum, so nothing is measured until the run sets them.
    if (inWindow && sentAt >= run_.measureFrom.load(std::memory_order_relaxed)) {
        stats_.latenciesNs.push_back(now - sentAt);
    }
    // Titles carry their sender's id: our own update came back, numbered (and on nubo, durable).
    std::string_view sender = text.substr(static_cast<std::size_t>(end + 1 - text.data()));
    // Only an echo whose sender starts with this client's id settles one of its own pending
    // updates; in window mode each such echo tops the pipeline back up.
    if (sender.starts_with(pk_)) {
        --pending_;
        if (inWindow && now >= run_.measureFrom.load(std::memory_order_relaxed)) {
            ++stats_.confirmed;
        }
        if (run_.window > 0) {
            fillWindow();
        }
    }
}

void Client::sendCreate() {
    const std::int64_t now = wallMs();
    thread_local std::mt19937_64 random{std::random_device{}()};
    // The position lies between 1000 and 1,001,000.
    const double pos = 1000 + std::uniform_real_distribution<double>(0, 1e6)(random);
    send(
        R"({"type":"patch","changes":[{"op":"create","task":{"id":")" + taskId_ +
        R"(","title":"","status":"draft","depth":0,"pos":)" + std::to_string(pos) +
        R"(,"parentId":null,"notes":null,"tags":[],"priority":null,"dueDate":null,"assignee":null,"createdAt":)" +
        std::to_string(now) + R"(,"updatedAt":)" + std::to_string(now) + "}}]}");
}

void Client::sendUpdate() {
    ++pending_;
    // updatedAt adds a per-client counter to wall time, so two updates sent in the same
    // millisecond still get increasing values.
    ++counter_;
    send(R"({"type":"patch","changes":[{"op":"update","taskId":")" + taskId_ + R"(","fields":{"title":"t:)" +
         std::to_string(nowNs()) + " " + pk_ + R"(","updatedAt":)" + std::to_string(wallMs() + counter_) +
         "}}]}");
}

void Client::send(std::string text) {
    if (closed_) {
        return;
    }
    // The message stays queued until its write completes, since async_write reads queue_.front()
    // in place and a deque leaves that element where it is while others are pushed behind it.
    queue_.push_back(std::move(text));
    if (!writing_) {
        write();
    }
}

void Client::write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [this](beast::error_code ec, std::size_t) {
        writing_ = false;
        if (ec) {
            return fail(ec);
        }
        queue_.pop_front();
        if (!queue_.empty()) {
            write();
        }
    });
}

void Client::startTicking(Clock::time_point first, Clock::duration interval) {
    next_ = first;
    interval_ = interval;
    timer_.expires_at(next_);
    // A cancelled timer skips the tick; otherwise the first update goes out at `first`.
    timer_.async_wait([this](beast::error_code ec) {
        if (!ec) {
            tick();
        }
    });
}

void Client::tick() {
    // Once sending is cleared or the client closes, the chain ends and only startTicking starts it
    // again.
    if (!run_.sending || closed_) {
        return;
    }
    sendUpdate();
    // Deadlines are absolute, so a generator that falls behind catches up rather than lowering the rate.
    next_ += interval_;
    timer_.expires_at(next_);
    timer_.async_wait([this](beast::error_code ec) {
        if (!ec) {
            tick();
        }
    });
}

void Client::fillWindow() {
    // pending_ counts updates sent but not yet echoed; with window 8 and 3 pending, five are sent.
    while (run_.sending && !closed_ && pending_ < run_.window) {
        sendUpdate();
    }
}

// The timer is cancelled to end the tick chain; the socket close then fails the pending read, and
// that fail returns at once because closed_ is already set, so nothing is recorded.
void Client::shutdown() {
    timer_.cancel();
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
}

} // namespace nubo::loadgen
