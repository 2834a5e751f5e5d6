#include "desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace nubo::shell::testing {

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logPath, int keepFd = -1) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so ending it also ends the helpers it started (WebKit's processes).
        setpgid(0, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(log, 1);
        dup2(log, 2);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

/// Reads one line that a child writes to a pipe (Xvfb's display number, the bus address).
std::optional<std::string> readLine(int fd, double seconds) {
    std::string line;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        pollfd waitFor{fd, POLLIN, 0};
        if (poll(&waitFor, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return std::nullopt;
}

/// Whether a window manager runs: it names its check window on the root window, and that window names
/// itself, as the EWMH asks (a stale property left by a window manager that died would name a window that
/// is gone).
bool windowManagerRunning(Display* x) {
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    auto windowProperty = [&](::Window window) -> std::optional<::Window> {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<::Window> value;
        if (XGetWindowProperty(x, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                               &data) == Success &&
            data && count == 1 && format == 32) {
            value = *reinterpret_cast<::Window*>(data);
        }
        if (data) {
            XFree(data);
        }
        return value;
    };
    std::optional<::Window> named = windowProperty(DefaultRootWindow(x));
    if (!named) {
        return false;
    }
    // The check window may be gone already; its error is not fatal.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<::Window> self = windowProperty(*named);
    XSync(x, False);
    XSetErrorHandler(previous);
    return self == named;
}

} // namespace

std::string Child::log() const {
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> Child::waitForExit(double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!reaped_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return std::nullopt;
        }
        if (Clock::now() > deadline) {
            return std::nullopt;
        }
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool Child::running() {
    if (reaped_ || pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void Child::kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    if (!waitForExit(5) && !reaped_) {
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    // Helpers left in the group (a web process mid-start) go with it.
    ::kill(-pid_, SIGKILL);
}

DesktopSession::DesktopSession() {
    char folderTemplate[] = "/tmp/nubo-desktop-XXXXXX";
    folder_ = mkdtemp(folderTemplate);
    for (const char* sub : {"/run", "/data", "/cache", "/config"}) {
        mkdir((folder_ + sub).c_str(), 0700);
    }

    int displayPipe[2];
    if (pipe(displayPipe) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -noreset: by default the server resets whenever its last client leaves, and a client that connects
    // during that reset is turned away ("Failed to open the display"). The moments between the session's
    // own probes, the window manager's start and the tests' short-lived clients are exactly such.
    services_.emplace_back(spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                                  "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                                 environment(), folder_ + "/xvfb.log", displayPipe[1]),
                           folder_ + "/xvfb.log");
    close(displayPipe[1]);
    std::optional<std::string> number = readLine(displayPipe[0], 20);
    close(displayPipe[0]);
    if (!number) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + *number;

    int busPipe[2];
    if (pipe(busPipe) != 0) {
        error_ = "pipe failed";
        return;
    }
    services_.emplace_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--print-address=" + std::to_string(busPipe[1])},
                                 environment(), folder_ + "/dbus.log", busPipe[1]),
                           folder_ + "/dbus.log");
    close(busPipe[1]);
    std::optional<std::string> address = readLine(busPipe[0], 20);
    close(busPipe[0]);
    if (!address) {
        error_ = "dbus-daemon did not start (is the dbus package installed?)";
        return;
    }
    busAddress_ = *address;

    // Xvfb writes its display number once it has set up its screen and is about to take requests, so
    // the display answers from here on. The session keeps one connection of its own for its whole life:
    // even a server that resets would then never be left without clients.
    x_ = XOpenDisplay(display_.c_str());
    if (!x_) {
        error_ = "Xvfb does not answer on " + display_ + ": " + services_.front().log();
        return;
    }

    services_.emplace_back(spawn({"openbox", "--sm-disable"}, environment(), folder_ + "/openbox.log"),
                           folder_ + "/openbox.log");
    Child& openbox = services_.back();
    bool managed = waitUntil([&] { return windowManagerRunning(x_) || !openbox.running(); }, 60) &&
                   windowManagerRunning(x_);
    if (!managed) {
        error_ = "openbox did not start: " + openbox.log();
        return;
    }

    GError* gerror = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    if (!bus_) {
        error_ = std::string("cannot connect to the private bus: ") + gerror->message;
        g_clear_error(&gerror);
    }
}

DesktopSession::~DesktopSession() {
    if (x_) {
        XCloseDisplay(x_);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
        it->kill();
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::vector<std::string> DesktopSession::environment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // The real session's display, bus and folders must not leak into the test's desktop.
        for (std::string_view name :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_RUNTIME_DIR=",
              "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "NUBO_SERVER=", "NUBO_WEB_ORIGIN=",
              "NUBO_LOCAL_PORT=", "NUBO_PORT=", "NUBO_HOST=", "NUBO_DATA=", "GDK_BACKEND="}) {
            if (text.starts_with(name)) {
                text = {};
                break;
            }
        }
        if (!text.empty()) {
            env.emplace_back(text);
        }
    }
    if (!display_.empty()) {
        env.push_back("DISPLAY=" + display_);
    }
    if (!busAddress_.empty()) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    }
    env.push_back("HOME=" + folder_);
    env.push_back("XDG_RUNTIME_DIR=" + folder_ + "/run");
    env.push_back("XDG_DATA_HOME=" + folder_ + "/data");
    env.push_back("XDG_CACHE_HOME=" + folder_ + "/cache");
    env.push_back("XDG_CONFIG_HOME=" + folder_ + "/config");
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    return env;
}

Child DesktopSession::start(const std::vector<std::string>& argv, const std::string& logName,
                            const std::vector<std::string>& extraEnvironment) {
    std::string logPath = folder_ + "/" + logName;
    std::vector<std::string> env = environment();
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    return Child(spawn(argv, env, logPath), logPath);
}

std::optional<std::string> DesktopSession::runToEnd(const std::vector<std::string>& argv, double seconds,
                                                    const std::vector<std::string>& extraEnvironment) {
    static int runs = 0;
    std::string logName = "run-" + std::to_string(++runs) + ".log";
    Child child = start(argv, logName, extraEnvironment);
    std::optional<int> status = child.waitForExit(seconds);
    if (!status) {
        child.kill();
        return std::nullopt;
    }
    if (*status != 0) {
        return std::nullopt;
    }
    return child.log();
}

bool DesktopSession::waitUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace nubo::shell::testing
