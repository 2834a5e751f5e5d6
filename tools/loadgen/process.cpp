/*
 * Starts server processes and reads the address each one prints, stops them and deletes their data
 * folders, reads CPU, memory and load figures from /proc, and sends one-off JSON POST requests.
 * startServer spawns the child with its stdout on a pipe and hands the read end to awaitAddress.
 * That pipe is then drained in the background. stopServer both undoes a start that failed and ends
 * a running server. postJson opens a fresh connection for every request.
 */
#include "process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so that children get this process's environment.
extern char** environ;

namespace nubo::loadgen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Reads what the child prints until its address shows up; the rest of its output is drained on a
// detached thread so that a chatty server never blocks on a full pipe.
std::optional<std::string> awaitAddress(int fd) {
    std::string out;
    // Captures a dotted numeric host and a port; the host must be numeric for make_address in
    // postJson.
    const std::regex pattern(R"(listening on http://([0-9.]+):([0-9]+))");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char chunk[4096];
    // The 200 ms poll timeout makes the 20 s deadline get checked at least that often.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 200) <= 0) {
            continue;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        // Zero means end of file: the child closed its stdout or exited before printing an
        // address.
        if (n <= 0) {
            return std::nullopt;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        std::smatch match;
        // The search runs over everything read so far, so an address split across two reads still
        // matches.
        if (std::regex_search(out, match, pattern)) {
            // From here the thread owns fd and closes it at end of file; the caller must not close
            // it.
            std::thread([fd] {
                char sink[4096];
                while (read(fd, sink, sizeof sink) > 0) {
                }
                close(fd);
            }).detach();
            return match[1].str() + ":" + match[2].str();
        }
    }
    return std::nullopt;
}

} // namespace

pid_t spawnChild(const std::vector<std::string>& argv, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        // With a negative stdoutFd, the child's output goes to /dev/null.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up on PATH, which lets a bare "node" start. It returns an error
    // number rather than setting errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "nubo-loadgen: cannot start %s: %s\n", args[0], std::strerror(rc));
        return -1;
    }
    return pid;
}

std::optional<ServerProcess> startServer(const std::vector<std::string>& argv,
                                         std::filesystem::path dataDir) {
    int pipeFds[2];
    // With O_CLOEXEC, the pipe ends do not leak into children; dup2 gives the child's fd 1 without
    // that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("nubo-loadgen: pipe");
        return std::nullopt;
    }
    pid_t pid = spawnChild(argv, pipeFds[1]);
    // The parent closes its copy of the write end so that read reports end of file once the child
    // exits.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    ServerProcess server{pid, {}, 0, std::move(dataDir)};
    auto address = awaitAddress(pipeFds[0]);
    if (!address) {
        // On failure no drain thread was started, so the read end is still this function's to
        // close.
        close(pipeFds[0]);
        std::fprintf(stderr, "nubo-loadgen: %s did not start listening\n", argv[0].c_str());
        stopServer(server);
        return std::nullopt;
    }
    auto colon = address->rfind(':');
    server.host = address->substr(0, colon);
    server.port = static_cast<std::uint16_t>(std::stoi(address->substr(colon + 1)));
    return server;
}

void stopServer(ServerProcess& server) {
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        int status = 0;
        // waitpid blocks until the child exits and reaps it. Setting pid to -1 then keeps a second
        // stop from signalling again.
        waitpid(server.pid, &status, 0);
        server.pid = -1;
    }
    if (!server.dataDir.empty()) {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing.
        std::filesystem::remove_all(server.dataDir, ec);
    }
}

double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // VmRSS is given in kB. In "VmRSS:   10240 kB", stod skips the spaces and stops at "
            // kB", giving 10 MB.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields counted below start after its closing parenthesis.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Skipping ")" and the following space starts the stream at the state field, which is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks at 100
        // ticks per second is 2.5 s.
        if (index == 14 || index == 15) { // utime, stime
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string postJson(const ServerProcess& server, const std::string& target, const std::string& token,
                     const std::string& body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(server.host), server.port));
    // The 11 selects HTTP/1.1.
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, server.host + ":" + std::to_string(server.port));
    request.set(http::field::content_type, "application/json");
    if (!token.empty()) {
        request.set(http::field::authorization, "Bearer " + token);
    }
    request.body() = body;
    // Sets Content-Length from the body.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // The body is returned whatever the status; connect, write and read throw on failure.
    http::read(stream, buffer, response);
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return response.body();
}

} // namespace nubo::loadgen
