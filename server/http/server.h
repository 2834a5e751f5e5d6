#pragma once

// The network front: a listener that accepts TCP connections, an HTTP session per connection that frames
// requests for the API, and the hand-over of WebSocket upgrades to the rooms. Beast stays behind this
// header so that only the transport files pay for compiling it.

#include "settings.h"

#include <functional>
#include <memory>
#include <string>

namespace nubo::server {

class Api;
class RoomLanes;
class RoomService;

class HttpServer {
public:
    /// Room connections go to `lanes`, which the server starts with itself and stops before `onStop`.
    HttpServer(const Settings& settings, Api& api, RoomService* rooms, RoomLanes* lanes);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and listens. An error text (port taken, bad address) or empty on success.
    [[nodiscard]] std::string listen();
    /// "http://host:port" with the port actually bound.
    std::string address() const;
    /// Serves on the settings' thread count until SIGINT or SIGTERM; then `onStop` runs on this thread.
    void run(const std::function<void()>& onStop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nubo::server
