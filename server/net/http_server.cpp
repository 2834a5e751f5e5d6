/*
 * Serves HTTP and hands WebSocket upgrades to the rooms. A Listener accepts TCP connections on the
 * server's EventLoop and gives each one an HttpSession on a strand of its own. The session reads
 * the header first, asks the router for the body limit of that method and target, then reads the
 * body. An upgrade goes to startRoomSession with the released socket; any other request becomes an
 * HttpRequest for the Router, whose answer is written back before the next request is read on the
 * same connection. HttpServer::listen binds the address, and run serves on the settings' thread
 * count until a signal; it then stops the lanes and drops the loop's handlers before calling
 * onStop.
 */
#include "net/http_server.h"

#include "http/json_reply.h"
#include "http/router.h"
#include "net/event_loop.h"
#include "net/room_lanes.h"
#include "net/websocket_session.h"
#include "sync/room_limits.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <cstdio>
#include <thread>
#include <vector>

namespace nubo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One deadline covers a whole request, header and body together, and restarts with each read(). A
// stalled client gets an error in onRead, and the connection is closed without an answer.
constexpr auto READ_TIMEOUT = std::chrono::seconds(30);
// Going past this limit is answered with 431.
constexpr std::size_t MAX_HEADER_BYTES = 16 * 1024;

// An absent field gives the same empty string as a field that is present but empty.
std::string headerText(const http::request<http::string_body>& request, http::field field) {
    auto it = request.find(field);
    return it == request.end() ? std::string() : std::string(it->value());
}

// Kept alive only by the shared_ptr each pending handler captures. When no read, write or drain is
// queued, the session and its socket are destroyed.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, const Router& router, RoomService& rooms, RoomLanes& lanes)
        : stream_(std::move(socket)), router_(router), rooms_(rooms), lanes_(lanes) {
        // remote_endpoint fails if the peer has already gone. The session then counts as not
        // loopback and has an empty address.
        beast::error_code ec;
        auto peer = stream_.socket().remote_endpoint(ec);
        peerIsLoopback_ = !ec && peer.address().is_loopback();
        if (!ec) {
            peerAddress_ = peer.address().to_string();
        }
        // Room messages are small and must leave at once; Nagle's algorithm would hold them back waiting
        // for the peer's delayed acknowledgement (tens of milliseconds).
        stream_.socket().set_option(tcp::no_delay(true), ec);
    }

    // The first read runs on the connection's strand, like every later handler.
    void run() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

private:
    void read() {
        // A Beast parser takes one message, so each request gets a fresh one.
        parser_.emplace();
        parser_->header_limit(MAX_HEADER_BYTES);
        // The header is checked against the largest limit; the request's own limit is applied once its
        // target is known.
        parser_->body_limit(router_.largestBodyLimit());
        stream_.expires_after(READ_TIMEOUT);
        // The header first: imports may send larger bodies than any other request.
        http::async_read_header(
            stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->onRead(ec);
                    return;
                }
                const auto& header = self->parser_->get();
                self->bodyLimit_ = self->router_.bodyLimit(
                    std::string_view(header.method_string().data(), header.method_string().size()),
                    std::string_view(header.target().data(), header.target().size()));
                // A declared Content-Length is refused before any body byte is read. For example,
                // a 5 MiB length against a 1 MiB limit gives 413 at once. Bodies without a length
                // are stopped by the parser's body_limit while they arrive.
                if (auto length = self->parser_->content_length(); length && *length > self->bodyLimit_) {
                    self->onRead(http::error::body_limit);
                    return;
                }
                self->parser_->body_limit(self->bodyLimit_);
                http::async_read(
                    self->stream_, self->buffer_, *self->parser_,
                    [self](beast::error_code readError, std::size_t) { self->onRead(readError); });
            });
    }

    void onRead(beast::error_code ec) {
        // The limit is shown in whole MiB by integer division; 8388608 bytes reads "limit 8 MiB".
        // The answer is HTTP/1.1 and closes the connection, because the unread body leaves the
        // stream out of step.
        if (ec == http::error::body_limit) {
            // Nothing of the body was handed on, so nothing was stored; the rest of it is not read.
            HttpResponse response = errorResponse(
                413, "request body too large (limit " + std::to_string(bodyLimit_ / (1024 * 1024)) + " MiB)");
            write(std::move(response), false, 11);
            return;
        }
        if (ec == http::error::header_limit) {
            write(errorResponse(431, "request headers too large"), false, 11);
            return;
        }
        // End of stream, the read timeout and parse errors all close the connection without an
        // answer.
        if (ec) {
            close();
            return;
        }
        auto request = parser_->release();
        // Upgrades are recognised before the request is turned into an HttpRequest, so the router
        // never sees them.
        if (beast::websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        HttpRequest apiRequest;
        apiRequest.method = std::string(request.method_string());
        apiRequest.target = std::string(request.target());
        apiRequest.authorization = headerText(request, http::field::authorization);
        apiRequest.origin = headerText(request, http::field::origin);
        apiRequest.accept = headerText(request, http::field::accept);
        if (auto version = request.find("MCP-Protocol-Version"); version != request.end()) {
            apiRequest.mcpProtocolVersion = std::string(version->value());
        }
        apiRequest.body = std::move(request.body());
        apiRequest.peerIsLoopback = peerIsLoopback_;
        apiRequest.peerAddress = peerAddress_;
        bool keepAlive = request.keep_alive();
        unsigned version = request.version();
        bool head = request.method() == http::verb::head;
        // The callback holds `self`, so the session outlives a slow answer.
        router_.handle(
            apiRequest, [self = shared_from_this(), keepAlive, version, head](HttpResponse response) {
                // A HEAD answer keeps its headers but sends no body.
                if (head) {
                    response.body.clear();
                }
                // Answers may come from another thread (after a commit); the socket belongs to the strand.
                asio::dispatch(self->stream_.get_executor(),
                               [self, response = std::move(response), keepAlive, version]() mutable {
                                   self->write(std::move(response), keepAlive, version);
                               });
            });
    }

    void upgrade(http::request<http::string_body>&& request) {
        std::string target(request.target());
        // The query string is cut off before the prefix is matched. A path without the prefix
        // leaves an empty id for isValidId to judge.
        std::string path = target.substr(0, target.find('?'));
        constexpr std::string_view PREFIX = "/parties/bucket-party/";
        std::string bucketId = path.compare(0, PREFIX.size(), PREFIX) == 0 ? path.substr(PREFIX.size()) : "";
        if (!isValidId(bucketId)) {
            write(errorResponse(404, "not found"), false, request.version());
            return;
        }
        // A page of another site must not open rooms with a token it got hold of.
        if (!router_.originAllowed(headerText(request, http::field::origin))) {
            write(errorResponse(403, "origin not allowed"), false, request.version());
            return;
        }
        std::string connectionId = queryParam(target, "_pk").value_or("");
        std::string token = queryParam(target, "token").value_or("");
        if (connectionId.empty() || connectionId.size() > 64) {
            write(errorResponse(400, "a room connection needs a _pk of at most 64 characters"), false,
                  request.version());
            return;
        }
        // After release_socket the stream no longer owns the socket. This session queues nothing
        // more, so it goes once the current handler returns.
        startRoomSession(stream_.release_socket(), std::move(request), rooms_, lanes_, std::move(bucketId),
                         std::move(connectionId), std::move(token));
    }

    void write(HttpResponse response, bool keepAlive, unsigned version) {
        // The message is held by a shared_ptr captured in the completion handler, so it lives
        // until async_write finishes.
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), version);
        message->set(http::field::server, "nubo");
        if (!response.contentType.empty()) {
            message->set(http::field::content_type, response.contentType);
        }
        message->set("X-Content-Type-Options", "nosniff");
        // These headers are set after the defaults, and `set` replaces a field, so a response can
        // override Server or X-Content-Type-Options.
        for (auto& [name, value] : response.headers) {
            message->set(name, value);
        }
        message->body() = std::move(response.body);
        message->keep_alive(keepAlive);
        // This sets Content-Length from the body.
        message->prepare_payload();
        http::async_write(stream_, *message,
                          [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                              // After a write error or a non-keep-alive answer the connection
                              // ends. Otherwise the next request is read on the same connection.
                              if (ec || !message->keep_alive()) {
                                  self->close();
                                  return;
                              }
                              self->read();
                          });
    }

    void close() {
        beast::error_code ec;
        // Only the sending side is shut, so the client sees the end of the answer while its
        // remaining bytes can still be read.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Closing with unread bytes pending (the rest of a refused body) makes the kernel send a reset, which
        // can destroy our answer before the client reads it. Read and drop what still comes, for a while.
        drained_ = 0;
        stream_.expires_after(std::chrono::seconds(5));
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(drainBuffer_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    self->drained_ += bytes;
                                    // Draining ends at end of stream, at an error, at the 5-second
                                    // deadline set in close(), or after 8 × MAX_REQUEST_BODY
                                    // bytes. Then no handler holds the session, and destroying it
                                    // closes the socket.
                                    if (!ec && self->drained_ < 8 * MAX_REQUEST_BODY) {
                                        self->drain();
                                    }
                                });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    // This limit applies until the router has chosen one for the request's target.
    std::size_t bodyLimit_ = MAX_REQUEST_BODY;
    const Router& router_;
    RoomService& rooms_;
    RoomLanes& lanes_;
    bool peerIsLoopback_ = false;
    std::string peerAddress_;
    std::array<char, 16 * 1024> drainBuffer_{};
    std::size_t drained_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    explicit Listener(asio::io_context& io) : io_(io), acceptor_(io) {}

    // The steps stop at the first failure, and that error's message is returned; the result is
    // empty on success. reuse_address lets a restarted server bind a port still held in TIME_WAIT.
    std::string open(const tcp::endpoint& endpoint) {
        beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) {
            acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor_.bind(endpoint, ec);
        }
        if (!ec) {
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        }
        return ec ? ec.message() : std::string();
    }

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

    void accept(const Router& router, RoomService& rooms, RoomLanes& lanes) {
        // Each accepted socket gets its own strand on the shared loop. A session's handlers
        // therefore run one at a time, while different sessions use all the pool's threads.
        acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this(), &router, &rooms,
                                                        &lanes](beast::error_code ec, tcp::socket socket) {
            // Aborted only once stop() has closed the acceptor, which ends the accept loop. Other
            // accept errors drop that connection and keep accepting.
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                std::make_shared<HttpSession>(std::move(socket), router, rooms, lanes)->run();
            }
            self->accept(router, rooms, lanes);
        });
    }

    void stop() {
        beast::error_code ec;
        acceptor_.close(ec);
    }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
};

} // namespace

// `settings` is held by reference and must outlive the server.
struct HttpServer::Impl {
    const Settings& settings;
    /// HTTP requests (some of which wait on the network or load a room) run on this shared pool; room
    /// connections run on lanes of their own, and wait here only to be admitted.
    EventLoop io;
    std::shared_ptr<Listener> listener;
    std::string host;
};

HttpServer::HttpServer(const Settings& settings)
    : impl_(new Impl{settings, EventLoop(settings.threads), nullptr, {}}) {}

HttpServer::~HttpServer() = default;

std::string HttpServer::listen() {
    std::string host = impl_->settings.host;
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    beast::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
        return "\"" + impl_->settings.host + "\" is not an IP address";
    }
    impl_->host = address.is_v6() ? "[" + host + "]" : host;
    impl_->listener = std::make_shared<Listener>(impl_->io);
    if (auto error = impl_->listener->open(tcp::endpoint(address, impl_->settings.port)); !error.empty()) {
        return "cannot listen on " + impl_->host + ":" + std::to_string(impl_->settings.port) + ": " + error;
    }
    return {};
}

// Valid only after listen() succeeded, because the listener is created there.
std::string HttpServer::address() const {
    return "http://" + impl_->host + ":" + std::to_string(impl_->listener->endpoint().port());
}

void HttpServer::run(const Router& router, RoomService& rooms, RoomLanes& lanes,
                     const std::function<void()>& onStop) {
    // On SIGINT or SIGTERM no new connections are taken, and io.stop() makes run() return on every
    // pool thread.
    asio::signal_set signals(impl_->io, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code, int) {
        impl_->listener->stop();
        impl_->io.stop();
    });
    impl_->listener->accept(router, rooms, lanes);
    lanes.start();
    std::vector<std::thread> threads;
    // The calling thread runs the loop too, so threads = 4 starts 3 more. Any value of 1 or less
    // starts none.
    for (int i = 1; i < impl_->settings.threads; ++i) {
        threads.emplace_back([this] { impl_->io.run(); });
    }
    impl_->io.run();
    for (auto& thread : threads) {
        thread.join();
    }
    // Room connections that were still waiting for admission are handlers of this loop, and they refer to
    // their lane and their room: they go now, with the lanes' own, while both are there (see EventLoop).
    lanes.stop();
    impl_->io.dropHandlers();
    onStop();
}

} // namespace nubo::server
