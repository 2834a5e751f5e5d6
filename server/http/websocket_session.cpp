/*
 * Carries one room client over WebSocket. The session accepts the upgrade, has the RoomService
 * admit the token, then joins the room and hands each received message to it. Outgoing text comes
 * through send from any thread and is posted to the socket's executor, where a queue keeps one
 * write in flight; close also goes through the executor and waits for the queue to drain. Each
 * pending operation holds a shared_ptr, so the session lives until its last callback.
 */
#include "http/websocket_session.h"

#include "rooms/room.h"
#include "rooms/room_service.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <optional>

namespace nubo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// A connection that falls this far behind is closed rather than allowed to hold memory without bound; its
// client reconnects and starts again from a snapshot.
constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;

class RoomSession final : public RoomPeer, public std::enable_shared_from_this<RoomSession> {
public:
    RoomSession(asio::ip::tcp::socket&& socket, RoomService& rooms, std::string bucketId,
                std::string connectionId, std::string token)
        : ws_(std::move(socket)), rooms_(rooms), bucketId_(std::move(bucketId)),
          connectionId_(std::move(connectionId)), token_(std::move(token)) {}

    void start(beast::http::request<beast::http::string_body> request) {
        // The stream's own deadline is switched off because the websocket timeout option set next
        // takes over.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "nubo"); }));
        // Beast refuses what is far too large outright; the room answers anything above its own limit
        // with an error the client can read.
        ws_.read_message_max(4 * MAX_ROOM_MESSAGE);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void send(std::shared_ptr<const std::string> text) override {
        // Posting moves queue work into handlers run by the socket's executor, alongside the reads
        // and writes.
        asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->enqueue(std::move(text));
        });
    }

    void close(std::uint16_t code, std::string_view reason) override {
        open_ = false;
        asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::string(reason)] {
            self->requestClose(code, reason);
        });
    }

    bool isOpen() const override { return open_; }

private:
    void onAccept(beast::error_code ec) {
        if (ec) {
            open_ = false;
            return;
        }
        Admission admission = rooms_.admit(bucketId_, token_);
        token_.clear();
        // Reading starts even when refused, so the close exchange completes and the read loop ends
        // by itself.
        read();
        if (admission.refusal != 0) {
            requestClose(admission.refusal,
                         admission.refusal == CLOSE_INVALID_TOKEN ? "invalid token" : "not a member");
            return;
        }
        // Until join returns room_ is null, and onRead drops whatever it reads.
        room_ = rooms_.join(bucketId_, shared_from_this(), admission.uid, connectionId_);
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
        // The message is copied out and the buffer emptied before the next read reuses it.
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (room_ && open_) {
            room_->receive(shared_from_this(), connectionId_, text);
        }
        read();
    }

    void enqueue(std::shared_ptr<const std::string> text) {
        if (closeReason_ || closing_) {
            return;
        }
        // At 4096 pending messages the connection is closed with try_again_later rather than
        // growing the queue; queued messages still go out first.
        if (queue_.size() >= MAX_QUEUED_MESSAGES) {
            open_ = false;
            requestClose(static_cast<std::uint16_t>(websocket::close_code::try_again_later),
                         "too far behind");
            return;
        }
        queue_.push_back(std::move(text));
        // One async_write at a time per stream: the next is started from onWrite.
        if (!writing_) {
            write();
        }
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
        if (ec) {
            finish();
            return;
        }
        // The front stays queued until its write completes, since async_write's buffer points into
        // it.
        queue_.pop_front();
        if (!queue_.empty()) {
            write();
        } else if (closeReason_ && !closing_) {
            doClose();
        }
    }

    void requestClose(std::uint16_t code, const std::string& reason) {
        open_ = false;
        // Only the first close request counts; later codes and reasons are dropped.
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
        // Close errors are ignored; the outstanding read then ends with an error and runs finish.
        ws_.async_close(*closeReason_, [self = shared_from_this()](beast::error_code) {});
    }

    void finish() {
        open_ = false;
        if (room_) {
            // Both a failed read and a failed write call finish; resetting room_ makes the second
            // call do nothing.
            room_->leave(this);
            room_.reset();
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    RoomService& rooms_;
    std::string bucketId_;
    std::string connectionId_;
    std::string token_;
    std::shared_ptr<Room> room_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool writing_ = false;
    bool closing_ = false;
    std::optional<websocket::close_reason> closeReason_;
    // Set from other threads by close and read by isOpen, hence atomic; the queue and close state
    // are touched only in executor handlers.
    std::atomic<bool> open_{true};
};

} // namespace

void startRoomSession(asio::ip::tcp::socket&& socket, beast::http::request<beast::http::string_body> request,
                      RoomService& rooms, std::string bucketId, std::string connectionId, std::string token) {
    // A shared_ptr owner is required: start and every handler call shared_from_this.
    std::make_shared<RoomSession>(std::move(socket), rooms, std::move(bucketId), std::move(connectionId),
                                  std::move(token))
        ->start(std::move(request));
}

} // namespace nubo::server
