/*
 * Runs HAProxy as a child process in front of a set of server instances. startProxy makes a
 * scratch folder, picks a free loopback port, writes haproxy.cfg there listing every instance, and
 * spawns haproxy. It then polls the port until it accepts or 10 s pass. Once the folder exists,
 * each failure goes through stopServer, which also deletes that folder.
 */
#include "proxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace nubo::loadgen {

namespace asio = boost::asio;

namespace {

// Binding port 0 lets the kernel choose an unused port; the acceptor closes on return, so the port
// is free again for haproxy to bind.
std::uint16_t freeLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// One connect attempt; any error, refusal included, counts as not listening yet.
bool accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

/// Long client, server and tunnel timeouts: a room connection is quiet for as long as its members are. Each
/// connection through the proxy holds two descriptors, and HAProxy refuses to start with a connection
/// limit the descriptor limit (20,000 here) cannot carry.
void writeConfig(const std::filesystem::path& file, std::uint16_t port,
                 const std::vector<ServerProcess>& instances) {
    // With maxconn 9000, the proxy holds at most 9000 × 2 = 18,000 descriptors, within the 20,000
    // limit.
    std::ofstream out(file);
    out << "global\n"
           "    maxconn 9000\n"
           "defaults\n"
           "    mode http\n"
           "    timeout connect 5s\n"
           "    timeout client 1h\n"
           "    timeout server 1h\n"
           "    timeout tunnel 1h\n"
           "frontend rooms\n"
           "    bind 127.0.0.1:"
        << port
        << "\n"
           "    default_backend instances\n"
           "backend instances\n"
           "    balance roundrobin\n"
           "    option httpchk GET /healthz\n"
           "    http-check expect string '{\"ok\":true}'\n";
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // Instances are named by index; each is health-checked every second.
        out << "    server instance" << i << ' ' << instances[i].host << ':' << instances[i].port
            << " check inter 1s\n";
    }
}

} // namespace

std::optional<ServerProcess> startProxy(const std::vector<ServerProcess>& instances) {
    // mkdtemp rewrites the trailing XXXXXX in place in the string's buffer, so afterwards `folder`
    // holds the created path.
    std::string folder = (std::filesystem::temp_directory_path() / "nubo-loadgen-proxy-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("nubo-loadgen: mkdtemp");
        return std::nullopt;
    }
    const std::uint16_t port = freeLoopbackPort();
    const std::filesystem::path config = std::filesystem::path(folder) / "haproxy.cfg";
    writeConfig(config, port, instances);
    // -db keeps haproxy in the foreground, so the spawned pid is the proxy itself. The folder is
    // passed as dataDir, so stopServer removes the config.
    ServerProcess proxy{spawnChild({"haproxy", "-db", "-f", config.string()}, -1), "127.0.0.1", port, folder};
    if (proxy.pid < 0) {
        stopServer(proxy);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling every 50 ms gives about 200 attempts before the 10 s deadline.
    while (!accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "nubo-loadgen: haproxy did not start listening on port %u\n", port);
            stopServer(proxy);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return proxy;
}

} // namespace nubo::loadgen
