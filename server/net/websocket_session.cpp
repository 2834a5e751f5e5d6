#include "net/websocket_session.h"

#include "net/room_lanes.h"
#include "rooms/room.h"
#include "rooms/room_service.h"
#include "rooms/validation.h"
#include "storage/storage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace nubo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A connection that falls this far behind is closed rather than allowed to hold memory without bound; its
// client reconnects and starts again from a snapshot.
constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;
// The same in bytes, counted from the second queued text on, so that one whole snapshot of a large bucket
// still fits. A peer that stops reading reaches it soon, whatever it sends.
constexpr std::size_t MAX_QUEUED_BYTES = 32 * 1024 * 1024;

using LaneExecutor = asio::io_context::executor_type;
// The lane's own executor, not a type-erased one: every read and write of every connection goes through it.
using LaneSocket = asio::basic_stream_socket<tcp, LaneExecutor>;

class RoomSession final : public RoomPeer,
                          public LaneConnection,
                          public std::enable_shared_from_this<RoomSession> {
public:
    RoomSession(LaneSocket&& socket, RoomLanes::Lane& lane, asio::any_io_executor control, RoomService& rooms,
                std::string bucketId, std::string connectionId, std::string token)
        : ws_(std::move(socket)), lane_(lane), control_(std::move(control)), rooms_(rooms),
          bucketId_(std::move(bucketId)), connectionId_(std::move(connectionId)), token_(std::move(token)) {}

    // Beast builds its answer from the request before async_accept returns, so a reference is enough.
    void start(const beast::http::request<beast::http::string_body>& request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "nubo"); }));
        // Beast refuses what is far too large outright; the room answers anything above its own limit
        // with an error the client can read.
        ws_.read_message_max(4 * ROOM_LIMITS.maxMessageBytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void send(std::shared_ptr<const std::string> text) override {
        lane_.deliver({shared_from_this(), std::move(text), 0, {}});
    }

    void close(std::uint16_t code, std::string_view reason) override {
        open_ = false;
        lane_.deliver({shared_from_this(), nullptr, code, std::string(reason)});
    }

    bool isOpen() const override { return open_; }

    /// On the lane: what `send` or `close` handed over. Texts are only queued here; true the first time in
    /// a drain, and the lane then calls `flush` once the whole outbox is queued.
    bool take(Delivery& delivery) override {
        if (delivery.closeCode != 0) {
            requestClose(delivery.closeCode, delivery.closeReason);
        } else {
            enqueue(std::move(delivery.text));
        }
        bool first = !flushPending_;
        flushPending_ = true;
        return first;
    }

    /// Starts writing what `take` queued. Several texts for one connection (a busy room's batch) are
    /// corked, so they leave in one segment rather than one trip through the network stack each.
    void flush() override {
        flushPending_ = false;
        if (writing_ || queue_.empty()) {
            return;
        }
        if (queue_.size() > 1) {
            cork(true);
        }
        write();
    }

private:
    void onAccept(beast::error_code ec) {
        if (ec) {
            open_ = false;
            return;
        }
        asio::post(control_, [self = shared_from_this()] { self->admitAndJoin(); });
    }

    /// On the control executor; the lane's state is only touched back on the lane.
    void admitAndJoin() {
        std::shared_ptr<Room> room;
        std::uint16_t refusal = 0;
        std::string reason;
        try {
            Admission admission = rooms_.admit(bucketId_, token_);
            refusal = admission.refusal;
            reason = refusal == CLOSE_INVALID_TOKEN ? "invalid token" : "not a member";
            if (refusal == 0) {
                room = rooms_.join(bucketId_, shared_from_this(), admission.uid, connectionId_);
            }
        } catch (const StorageUnavailable& error) {
            // The membership or the room's tasks could not be read; the client comes back on its own.
            std::fprintf(stderr, "nubo-server: a room connection waits for the database: %s\n", error.what());
            refusal = CLOSE_TRY_AGAIN_LATER;
            reason = DATABASE_UNAVAILABLE;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "nubo-server: opening a room failed: %s\n", error.what());
            refusal = CLOSE_SERVER_ERROR;
            reason = "server error";
        }
        token_.clear();
        asio::post(lane_.io,
                   [self = shared_from_this(), room = std::move(room), refusal, reason = std::move(reason)] {
                       self->room_ = room;
                       self->read();
                       if (refusal != 0) {
                           self->requestClose(refusal, reason);
                       }
                   });
    }

    void read() {
        ws_.async_read(buffer_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            finish();
            return;
        }
        const auto data = buffer_.cdata();
        if (room_ && open_) {
            room_->receive(shared_from_this(), connectionId_,
                           std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buffer_.consume(buffer_.size());
        read();
    }

    void enqueue(std::shared_ptr<const std::string> text) {
        if (closeReason_ || closing_) {
            return;
        }
        if (queue_.size() >= MAX_QUEUED_MESSAGES ||
            (!queue_.empty() && queuedBytes_ + text->size() > MAX_QUEUED_BYTES)) {
            abandon();
            return;
        }
        queuedBytes_ += text->size();
        queue_.push_back(std::move(text));
    }

    /// Ends a connection that does not keep up. What is queued is dropped rather than written first, as a
    /// close normally waits for: a peer that does not read would hold it forever.
    void abandon() {
        open_ = false;
        closing_ = true;
        // The text being written stays until its write ends, which closing the socket makes happen now.
        while (queue_.size() > (writing_ ? 1u : 0u)) {
            queuedBytes_ -= queue_.back()->size();
            queue_.pop_back();
        }
        beast::error_code ec;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }

    void cork(bool on) {
        int value = on ? 1 : 0;
        corked_ = on;
        // Best effort: without it the texts simply leave one by one.
        ::setsockopt(ws_.next_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    }

    void write() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(
            asio::buffer(*queue_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (ec) {
            finish();
            return;
        }
        if (!queue_.empty()) {
            write();
            return;
        }
        if (corked_) {
            cork(false);
        }
        if (closeReason_ && !closing_) {
            doClose();
        }
    }

    void requestClose(std::uint16_t code, const std::string& reason) {
        open_ = false;
        if (closeReason_ || closing_) {
            return;
        }
        websocket::close_reason closeReason;
        closeReason.code = code;
        closeReason.reason = reason;
        closeReason_ = closeReason;
        // What is queued goes out first; the close follows the last write.
        if (!writing_ && queue_.empty()) {
            doClose();
        }
    }

    void doClose() {
        closing_ = true;
        ws_.async_close(*closeReason_, [self = shared_from_this()](beast::error_code) {});
    }

    void finish() {
        open_ = false;
        if (room_) {
            room_->leave(this);
            room_.reset();
        }
    }

    websocket::stream<LaneSocket> ws_;
    RoomLanes::Lane& lane_;
    asio::any_io_executor control_;
    beast::flat_buffer buffer_;
    RoomService& rooms_;
    std::string bucketId_;
    std::string connectionId_;
    std::string token_;
    std::shared_ptr<Room> room_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool flushPending_ = false;
    bool corked_ = false;
    bool closing_ = false;
    std::optional<websocket::close_reason> closeReason_;
    std::atomic<bool> open_{true};
};

} // namespace

void startRoomSession(tcp::socket&& socket, beast::http::request<beast::http::string_body> request,
                      RoomService& rooms, RoomLanes& lanes, std::string bucketId, std::string connectionId,
                      std::string token) {
    RoomLanes::Lane& lane = lanes.laneFor(bucketId);
    asio::any_io_executor control = socket.get_executor();
    beast::error_code ec;
    auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) {
        return; // the peer is already gone
    }
    // The descriptor changes hands with nothing pending on it: the request that asked for the upgrade has
    // been read in full.
    auto handle = socket.release(ec);
    if (ec) {
        return;
    }
    LaneSocket moved(lane.io.get_executor());
    moved.assign(protocol, handle, ec);
    if (ec) {
        ::close(handle);
        return;
    }
    auto session =
        std::make_shared<RoomSession>(std::move(moved), lane, std::move(control), rooms, std::move(bucketId),
                                      std::move(connectionId), std::move(token));
    asio::post(lane.io, [session, request = std::move(request)]() { session->start(request); });
}

} // namespace nubo::server
