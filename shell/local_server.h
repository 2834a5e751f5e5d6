#pragma once

// The app on its own: without a server setting, nubo uses the nubo server answering on this machine, and
// when none answers it starts its own as a child process on a loopback port.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::shell {

/// Where nubo looks for a running local server when none is set (also NUBO_LOCAL_PORT).
inline constexpr std::uint16_t DEFAULT_LOCAL_PORT = 8787;

/// Whether a nubo server answers on 127.0.0.1:`port`: its /healthz is `{"ok":true}`. Anything else that
/// happens to listen there counts as nothing.
bool nuboAnswersOn(std::uint16_t port);

/// The app's own server, a child that ends with the app, also when the app is killed.
class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    struct Found {
        std::uint16_t port = 0;
        bool started = false; ///< true when this process started it, false when it was already running
    };

    /// Finds the server to use: the one on `defaultPort`, else the one this user's app started before
    /// (its port is remembered), else a new child of this process. Nothing, with `error()` set, when the
    /// child could not be started.
    std::optional<Found> findOrStart(std::uint16_t defaultPort);
    const std::string& error() const { return error_; }

    /// Ends the child, if this process started one, and waits for it.
    void stop();

private:
    std::optional<std::uint16_t> start(std::uint16_t port);

    pid_t child_ = -1;
    std::string error_;
};

} // namespace nubo::shell
