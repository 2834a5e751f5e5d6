#pragma once

// The network front: a listener that accepts TCP connections, an HTTP session per connection that frames
// requests for the router, and the hand-over of WebSocket upgrades to the rooms. Beast stays behind this
// header so that only the transport files pay for compiling it.

#include "settings.h"

#include <functional>
#include <memory>
#include <string>

namespace nubo::server {

class Router;
class RoomLanes;
class RoomService;

class HttpServer {
public:
    explicit HttpServer(const Settings& settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and listens. An error text (port taken, bad address) or empty on success.
    [[nodiscard]] std::string listen();
    /// "http://host:port" with the port actually bound.
    std::string address() const;
    /// Serves requests through `router` and room connections on `lanes`, on the settings' thread count,
    /// until SIGINT or SIGTERM. The lanes start with the server and stop before `onStop` runs on this thread;
    /// by then nothing waits on the server's loop or the lanes' any more.
    void run(const Router& router, RoomService& rooms, RoomLanes& lanes, const std::function<void()>& onStop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nubo::server
