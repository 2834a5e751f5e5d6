#pragma once

// A throw-away desktop for one test: a virtual X server, a window manager, a private session bus and a
// home folder of its own, so the shell under test touches nothing of the machine's real session.

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's Display, kept out of this header for its
                  // macros

namespace nubo::shell::testing {

/// A process started by the session, with its output in a log file.
class Child {
public:
    Child() = default;
    Child(pid_t pid, std::string logPath) : pid_(pid), logPath_(std::move(logPath)) {}

    pid_t pid() const { return pid_; }
    std::string log() const;
    /// Waits for the process to end; its exit status, or nothing on timeout or a signal.
    std::optional<int> waitForExit(double seconds);
    bool running();
    void kill();

private:
    pid_t pid_ = -1;
    std::string logPath_;
    bool reaped_ = false;
};

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    /// Empty when the session came up; otherwise what failed.
    const std::string& error() const { return error_; }

    /// Starts a program inside the session; its stdout and stderr go to `logName` in the session folder.
    Child start(const std::vector<std::string>& argv, const std::string& logName,
                const std::vector<std::string>& extraEnvironment = {});
    /// Runs a program inside the session to its end; its stdout, or nothing if it failed.
    std::optional<std::string> runToEnd(const std::vector<std::string>& argv, double seconds = 20,
                                        const std::vector<std::string>& extraEnvironment = {});

    /// The private session bus, for the test's own fake services.
    GDBusConnection* bus() const { return bus_; }
    const std::string& display() const { return display_; }
    /// The session's $XDG_CONFIG_HOME.
    std::string configFolder() const { return folder_ + "/config"; }

    /// Runs the GLib main loop (so the test's bus services answer) until `done` or the timeout.
    static bool waitUntil(const std::function<bool()>& done, double seconds = 30);

private:
    std::vector<std::string> environment() const;

    std::string folder_;
    std::string display_;
    std::string busAddress_;
    std::string error_;
    std::vector<Child> services_;
    ::_XDisplay* x_ = nullptr; ///< the session's own connection, held from start to end
    GDBusConnection* bus_ = nullptr;
};

} // namespace nubo::shell::testing
