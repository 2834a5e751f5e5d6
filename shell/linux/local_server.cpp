#include "local_server.h"

#include "base/json.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace nubo::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto HEALTH_TIMEOUT = std::chrono::milliseconds(1500);
// A first start creates the database and signing key; a busy machine may take its time.
constexpr auto START_TIMEOUT = std::chrono::seconds(30);

int connectLoopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || poll(&wait, 1, static_cast<int>(timeout.count())) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

/// The whole answer to one plain HTTP request, or nothing on any failure or when it takes too long.
std::optional<std::string> httpGet(std::uint16_t port, const std::string& path) {
    auto deadline = Clock::now() + HEALTH_TIMEOUT;
    int fd = connectLoopback(port, HEALTH_TIMEOUT);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[1024];
    // A health answer is tiny; whatever sends more is not a nubo server.
    while (answer.size() < 16384) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) != 1) {
            close(fd);
            return std::nullopt;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            close(fd);
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return std::nullopt;
}

std::filesystem::path portFile() {
    return std::filesystem::path(g_get_user_config_dir()) / "nubo" / "local-server-port";
}

std::optional<std::uint16_t> rememberedPort() {
    std::ifstream in(portFile());
    unsigned port = 0;
    if (in >> port && port > 0 && port < 65536) {
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

void rememberPort(std::uint16_t port) {
    std::error_code ignored;
    std::filesystem::create_directories(portFile().parent_path(), ignored);
    std::filesystem::path temporary = portFile();
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << "\n";
    }
    std::filesystem::rename(temporary, portFile(), ignored);
}

/// The server executable installed beside this one.
std::filesystem::path serverExecutable() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("nubo") : self).parent_path() / "nubo-server";
}

/// Copies the child's output to ours, so its messages are in the app's log.
void forwardOutput(int fd) {
    std::thread([fd] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            if (write(STDERR_FILENO, buffer, static_cast<std::size_t>(got)) < 0) {
                break;
            }
        }
        close(fd);
    }).detach();
}

} // namespace

bool nuboAnswersOn(std::uint16_t port) {
    std::optional<std::string> answer = httpGet(port, "/healthz");
    if (!answer || !answer->starts_with("HTTP/1.") || answer->find(" 200 ") != 8) {
        return false;
    }
    std::size_t bodyStart = answer->find("\r\n\r\n");
    if (bodyStart == std::string::npos) {
        return false;
    }
    JsonParseResult body = parseJson(std::string_view(*answer).substr(bodyStart + 4));
    if (!body || !body.value->isObject()) {
        return false;
    }
    const Json* ok = body.value->find("ok");
    return ok && ok->isBool() && ok->asBool();
}

LocalServer::~LocalServer() {
    stop();
}

std::optional<LocalServer::Found> LocalServer::findOrStart(std::uint16_t defaultPort) {
    if (nuboAnswersOn(defaultPort)) {
        return Found{defaultPort, false};
    }
    // The port this user's app started its server on before: the page's sign-in belongs to that
    // address, and a second app instance shares the first one's server.
    std::optional<std::uint16_t> remembered = rememberedPort();
    if (remembered && nuboAnswersOn(*remembered)) {
        return Found{*remembered, false};
    }
    std::optional<std::uint16_t> port;
    if (remembered) {
        port = start(*remembered);
    }
    if (!port) {
        // The remembered port is taken by something else (or there is none yet): any free one will do.
        port = start(0);
    }
    if (!port) {
        return std::nullopt;
    }
    rememberPort(*port);
    return Found{*port, true};
}

std::optional<std::uint16_t> LocalServer::start(std::uint16_t port) {
    std::filesystem::path executable = serverExecutable();
    if (access(executable.c_str(), X_OK) != 0) {
        error_ = "the server " + executable.string() + " is missing or cannot be run";
        return std::nullopt;
    }
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start the server: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string portText = std::to_string(port);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("cannot start the server: ") + std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The server ends with the app, also when the app is killed; if the app died before this line,
        // the signal would never come.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        dup2(output[1], STDOUT_FILENO);
        const char* argv[] = {executable.c_str(), "--host", "127.0.0.1", "--port", portText.c_str(), nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(output[1]);
    child_ = pid;

    // The server prints "… listening on http://127.0.0.1:PORT" once it listens, then answers /healthz.
    std::string line;
    auto deadline = Clock::now() + START_TIMEOUT;
    bool ended = false;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd wait{output[0], POLLIN, 0};
        if (poll(&wait, 1, 100) == 1) {
            char c = 0;
            if (read(output[0], &c, 1) != 1) {
                ended = true;
                break;
            }
            line += c;
        }
    }
    forwardOutput(output[0]);
    std::size_t colon = line.rfind(':');
    unsigned listening = 0;
    if (!ended && line.find("listening on http://127.0.0.1:") != std::string::npos &&
        colon != std::string::npos) {
        listening = static_cast<unsigned>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
    }
    if (listening == 0 || listening > 65535) {
        stop();
        error_ = ended ? "the server " + executable.string() + " ended at start (its messages are in the log)"
                       : "the server " + executable.string() + " did not start listening";
        return std::nullopt;
    }
    while (!nuboAnswersOn(static_cast<std::uint16_t>(listening))) {
        if (Clock::now() > deadline || waitpid(child_, nullptr, WNOHANG) == child_) {
            child_ = -1;
            stop();
            error_ = "the server " + executable.string() + " does not answer on its health address";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return static_cast<std::uint16_t>(listening);
}

void LocalServer::stop() {
    if (child_ <= 0) {
        return;
    }
    kill(child_, SIGTERM);
    // The server commits what it has accepted before it ends; give it time, then insist.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(child_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child_ = -1;
}

} // namespace nubo::shell
