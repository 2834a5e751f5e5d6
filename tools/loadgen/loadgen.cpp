// Load generator for the room server. Drives nubo-server and the baseline relay the same way, one after the
// other in one run, and reports latency and throughput side by side.
//
//   nubo-loadgen idle [--connections 10000] [--rooms 1000]
//   nubo-loadgen load [--rooms 100] [--clients 10] [--rate 5] [--seconds 20]
//   nubo-loadgen max  [--rooms 20] [--clients 5] [--window 8] [--seconds 15]
//   nubo-loadgen disk [--seconds 10] [--gap-us 250]   (no server: how the data folder's disk flushes)
//   common: --target nubo|relay|both (both)  --threads N (1)  --server PATH  --relay PATH  --warmup S (3)
//   several instances of nubo on one database: --instances N (1)  --database postgresql://…  --proxy haproxy
//     (the password comes from the environment, NUBO_DATABASE_PASSWORD_FILE, which the instances inherit;
//     without --proxy each room's clients are spread over the instances in turn, with it they all connect
//     through HAProxy, which spreads them round robin)
//
// Each client owns one task and sends updates of its title carrying the send time; every client of the room
// measures delivery latency (send to receipt, one clock, one process). "load" sends at a fixed rate whatever
// comes back; "max" keeps each client's unconfirmed updates at --window and counts the updates confirmed
// per second. A client's update is confirmed when it comes back to it: on nubo that means numbered, stored
// durably and broadcast.

#include "base/json.h"
#include "client.h"
#include "disk_flush.h"
#include "percentile.h"
#include "process.h"
#include "proxy.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace nubo::loadgen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

enum class Mode { Idle, Load, Max };

struct Options {
    Mode mode = Mode::Load;
    std::map<std::string, std::string> values;

    double number(const std::string& name, double fallback) const {
        auto found = values.find(name);
        return found == values.end() ? fallback : std::stod(found->second);
    }
    std::string text(const std::string& name, const std::string& fallback) const {
        auto found = values.find(name);
        return found == values.end() ? fallback : found->second;
    }
};

struct Target {
    std::string name;
    /// One process, or several instances of nubo on one database.
    std::vector<ServerProcess> instances;
    /// In front of the instances when asked for; clients and requests then go through it.
    std::optional<ServerProcess> proxy;
    std::string token;
    std::vector<std::string> buckets;

    /// Where the `index`th client of a room connects.
    const ServerProcess& entry(std::size_t index) const {
        return proxy ? *proxy : instances[index % instances.size()];
    }
    /// CPU seconds of the instances together.
    double serverCpuSeconds() const {
        double seconds = 0;
        for (const auto& instance : instances) {
            seconds += cpuSeconds(instance.pid);
        }
        return seconds;
    }
    void stop() {
        if (proxy) {
            stopServer(*proxy);
        }
        for (auto& instance : instances) {
            stopServer(instance);
        }
    }
};

struct Result {
    std::string target;
    std::size_t clients = 0;
    double rssBeforeMb = 0;
    double rssMb = 0;
    std::size_t deliveries = 0;
    double deliveriesPerSecond = 0;
    double confirmedPerSecond = 0;
    double p50Ms = NAN;
    double p99Ms = NAN;
    double maxMs = NAN;
    double serverCpu = 0;
    /// The load balancer's, when there is one.
    std::optional<double> proxyCpu;
    double loadgenCpu = 0;
    std::vector<int> closed;
    std::uint64_t seqFaults = 0;
};

std::filesystem::path executableDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::optional<ServerProcess> startNubo(const Options& options) {
    std::filesystem::path data = std::filesystem::temp_directory_path() / "nubo-loadgen-XXXXXX";
    std::string pattern = data.string();
    if (!mkdtemp(pattern.data())) {
        std::perror("nubo-loadgen: mkdtemp");
        return std::nullopt;
    }
    std::vector<std::string> argv{options.text("server", (executableDir() / "nubo-server").string()),
                                  "--data", pattern, "--port", "0"};
    if (std::string database = options.text("database", ""); !database.empty()) {
        argv.insert(argv.end(), {"--database", database});
    }
    return startServer(argv, pattern);
}

std::optional<Target> startTarget(const std::string& name, const Options& options) {
    Target target{name, {}, {}, {}, {}};
    const int instances = name == "nubo" ? std::max(1, static_cast<int>(options.number("instances", 1))) : 1;
    for (int i = 0; i < instances; ++i) {
        auto server = name == "nubo"
                          ? startNubo(options)
                          : startServer({"node", options.text("relay", NUBO_LOADGEN_RELAY), "0"}, {});
        if (!server) {
            target.stop();
            return std::nullopt;
        }
        target.instances.push_back(*server);
    }
    if (options.text("proxy", "none") == "haproxy") {
        target.proxy = startProxy(target.instances);
        if (!target.proxy) {
            target.stop();
            return std::nullopt;
        }
    }
    return target;
}

std::string member(const std::string& body, std::string_view key) {
    auto parsed = parseJson(body);
    const Json* value = parsed ? parsed.value->find(key) : nullptr;
    if (!value || !value->isString()) {
        throw std::runtime_error("unexpected answer: " + body);
    }
    return value->asString();
}

/// Real buckets on nubo (owned by one local user); made-up room names on the relay, which checks nothing.
void prepareRooms(Target& target, int rooms) {
    if (target.name != "nubo") {
        target.token = "none";
        for (int i = 0; i < rooms; ++i) {
            target.buckets.push_back(randomUuid());
        }
        return;
    }
    target.token =
        member(postJson(target.entry(0), "/auth/local", {}, R"({"username":"loadgen"})"), "idToken");
    for (int i = 0; i < rooms; ++i) {
        std::string body = R"({"name":"load )" + std::to_string(i) + "\"}";
        target.buckets.push_back(member(
            postJson(target.entry(0), "/parties/user-directory/global", target.token, body), "bucketId"));
    }
}

/// The generator's threads, each running one io_context that owns a share of the clients.
class Pool {
public:
    Pool(int threads, RunState& run) : run_(run), stats_(static_cast<std::size_t>(threads)) {
        for (int i = 0; i < threads; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
        }
        for (auto& context : contexts_) {
            threads_.emplace_back([&context] { context->run(); });
        }
    }

    ~Pool() { stop(); }

    void addClients(const Target& target, int perRoom) {
        for (const auto& bucket : target.buckets) {
            for (int i = 0; i < perRoom; ++i) {
                std::size_t slot = clients_.size() % contexts_.size();
                const ServerProcess& entry = target.entry(static_cast<std::size_t>(i));
                clients_.push_back(
                    std::make_unique<Client>(*contexts_[slot], run_, stats_[slot], entry.host, entry.port,
                                             "/parties/bucket-party/" + bucket + "?token=" + target.token));
            }
        }
    }

    /// Runs `work` for every client on that client's thread; `work` gets the client and its index.
    template <typename Work> void each(Work work) {
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client* client = clients_[i].get();
            asio::post(*contexts_[i % contexts_.size()], [client, i, work] { work(*client, i); });
        }
    }

    /// Connects every client, a batch at a time so the server's accept queue is not flooded.
    bool connectAll() {
        constexpr std::size_t BATCH = 500;
        for (std::size_t start = 0; start < clients_.size(); start += BATCH) {
            std::size_t end = std::min(clients_.size(), start + BATCH);
            for (std::size_t i = start; i < end; ++i) {
                Client* client = clients_[i].get();
                asio::post(*contexts_[i % contexts_.size()], [client] { client->connect(); });
            }
            auto deadline = Clock::now() + 60s;
            while (static_cast<std::size_t>(run_.connected) + static_cast<std::size_t>(run_.failed) < end) {
                if (run_.failed > 0 || Clock::now() > deadline) {
                    return false;
                }
                std::this_thread::sleep_for(5ms);
            }
        }
        return true;
    }

    std::size_t size() const { return clients_.size(); }

    /// Closes every connection and waits for the threads to finish what the closing completes.
    void stop() {
        if (threads_.empty()) {
            return;
        }
        run_.stopping = true;
        each([](Client& client, std::size_t) { client.shutdown(); });
        guards_.clear();
        for (auto& thread : threads_) {
            thread.join();
        }
        threads_.clear();
        clients_.clear();
    }

    const std::vector<ThreadStats>& stats() const { return stats_; }

private:
    RunState& run_;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::vector<ThreadStats> stats_;
    std::vector<std::unique_ptr<Client>> clients_;
};

Result runIdle(Target& target, const Options& options, int threads) {
    const int connections = static_cast<int>(options.number("connections", 10000));
    const int rooms = static_cast<int>(options.number("rooms", 1000));
    Result result;
    result.target = target.name;
    result.rssBeforeMb = residentMb(target.instances.front().pid);
    prepareRooms(target, rooms);
    RunState run;
    Pool pool(threads, run);
    pool.addClients(target, (connections + rooms - 1) / rooms);
    if (!pool.connectAll()) {
        throw std::runtime_error("not every connection was accepted");
    }
    std::this_thread::sleep_for(2s);
    result.clients = pool.size();
    result.rssMb = residentMb(target.instances.front().pid);
    pool.stop();
    return result;
}

Result runTraffic(Target& target, const Options& options, int threads) {
    const bool max = options.mode == Mode::Max;
    const int rooms = static_cast<int>(options.number("rooms", max ? 20 : 100));
    const int perRoom = static_cast<int>(options.number("clients", max ? 5 : 10));
    const double seconds = options.number("seconds", max ? 15 : 20);
    const double warmup = options.number("warmup", 3);
    prepareRooms(target, rooms);
    RunState run;
    run.window = max ? static_cast<int>(options.number("window", 8)) : 0;
    Pool pool(threads, run);
    pool.addClients(target, perRoom);
    if (!pool.connectAll()) {
        throw std::runtime_error("not every connection was accepted");
    }
    pool.each([](Client& client, std::size_t) { client.sendCreate(); });
    std::this_thread::sleep_for(1s);

    const auto start = Clock::now();
    const auto measureFrom =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
    run.measureFrom =
        std::chrono::duration_cast<std::chrono::nanoseconds>(measureFrom.time_since_epoch()).count();
    run.sending = true;
    if (max) {
        pool.each([](Client& client, std::size_t) { client.fillWindow(); });
    } else {
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / options.number("rate", 5)));
        const auto count = static_cast<std::int64_t>(pool.size());
        // Spread over the interval so the load is steady rather than in bursts.
        pool.each([start, interval, count](Client& client, std::size_t index) {
            client.startTicking(start + interval * static_cast<std::int64_t>(index) / count, interval);
        });
    }
    std::this_thread::sleep_until(measureFrom);
    const double serverCpu0 = target.serverCpuSeconds();
    const double proxyCpu0 = target.proxy ? cpuSeconds(target.proxy->pid) : 0;
    const double ownCpu0 = ownCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    run.measureUntil = nowNs();
    run.sending = false;
    const double serverCpu = target.serverCpuSeconds() - serverCpu0;
    const double proxyCpu = target.proxy ? cpuSeconds(target.proxy->pid) - proxyCpu0 : 0;
    const double ownCpu = ownCpuSeconds() - ownCpu0;
    const double measured = static_cast<double>(run.measureUntil - run.measureFrom) / 1e9;
    std::this_thread::sleep_for(500ms);
    Result result;
    result.target = target.name;
    result.clients = pool.size();
    pool.stop();

    std::vector<std::int64_t> latencies;
    std::uint64_t confirmed = 0;
    for (const auto& stats : pool.stats()) {
        latencies.insert(latencies.end(), stats.latenciesNs.begin(), stats.latenciesNs.end());
        confirmed += stats.confirmed;
        result.seqFaults += stats.seqFaults;
        result.closed.insert(result.closed.end(), stats.closedCodes.begin(), stats.closedCodes.end());
    }
    std::sort(latencies.begin(), latencies.end());
    result.deliveries = latencies.size();
    result.deliveriesPerSecond = static_cast<double>(latencies.size()) / measured;
    result.confirmedPerSecond = static_cast<double>(confirmed) / measured;
    result.p50Ms = percentileMs(latencies, 50);
    result.p99Ms = percentileMs(latencies, 99);
    result.maxMs = percentileMs(latencies, 100);
    result.serverCpu = serverCpu / measured * 100;
    if (target.proxy) {
        result.proxyCpu = proxyCpu / measured * 100;
    }
    result.loadgenCpu = ownCpu / measured * 100;
    return result;
}

void printResults(const Options& options, const std::vector<Result>& results) {
    if (options.mode == Mode::Idle) {
        std::printf("%-6s %11s %14s %13s\n", "target", "connections", "RSS before MB", "RSS after MB");
        for (const auto& r : results) {
            std::printf("%-6s %11zu %14.1f %13.1f\n", r.target.c_str(), r.clients, r.rssBeforeMb, r.rssMb);
        }
        return;
    }
    std::printf("%-6s %7s %10s %12s %11s %9s %9s %9s %10s %11s %6s %10s\n", "target", "clients", "deliveries",
                "deliveries/s", "confirmed/s", "p50 ms", "p99 ms", "max ms", "server CPU", "loadgen CPU",
                "closed", "seq faults");
    for (const auto& r : results) {
        std::printf("%-6s %7zu %10zu %12.0f %11.0f %9.2f %9.2f %9.2f %9.0f%% %10.0f%% %6zu %10llu\n",
                    r.target.c_str(), r.clients, r.deliveries, r.deliveriesPerSecond, r.confirmedPerSecond,
                    r.p50Ms, r.p99Ms, r.maxMs, r.serverCpu, r.loadgenCpu, r.closed.size(),
                    static_cast<unsigned long long>(r.seqFaults));
    }
    for (const auto& r : results) {
        if (r.proxyCpu) {
            std::printf(
                "%s: the load balancer used %.0f%% CPU besides (server CPU is the instances' together)\n",
                r.target.c_str(), *r.proxyCpu);
        }
    }
    if (results.size() == 2) {
        const auto& nubo = results[0];
        const auto& relay = results[1];
        std::printf("nubo / relay: confirmed/s %.2f, deliveries/s %.2f, p99 %.2f\n",
                    nubo.confirmedPerSecond / relay.confirmedPerSecond,
                    nubo.deliveriesPerSecond / relay.deliveriesPerSecond, nubo.p99Ms / relay.p99Ms);
    }
}

int runDisk(const Options& options) {
    const auto folder = std::filesystem::temp_directory_path();
    std::printf("disk under %s, load average %s\n", folder.c_str(), loadAverage().c_str());
    std::fflush(stdout);
    FlushProfile profile = measureFlushes(folder, options.number("seconds", 10),
                                          static_cast<int>(options.number("gap-us", 250)));
    std::printf("%9s %9s %9s %10s %9s %17s\n", "flushes/s", "p50 ms", "p99 ms", "p99.9 ms", "max ms",
                "time in >2 ms");
    std::printf("%9.0f %9.3f %9.3f %10.3f %9.2f %16.2f%%\n", profile.flushesPerSecond, profile.p50Ms,
                profile.p99Ms, profile.p999Ms, profile.maxMs, profile.slowFlushTimePercent);
    return 0;
}

int run(int argc, char** argv) {
    Options options;
    std::string mode = argc > 1 ? argv[1] : "load";
    if (mode == "idle") {
        options.mode = Mode::Idle;
    } else if (mode == "load") {
        options.mode = Mode::Load;
    } else if (mode == "max") {
        options.mode = Mode::Max;
    } else if (mode != "disk") {
        std::fprintf(stderr, "usage: nubo-loadgen idle|load|max|disk [--name value]...\n");
        return 2;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (!name.starts_with("--")) {
            std::fprintf(stderr, "nubo-loadgen: expected an option, not \"%s\"\n", argv[i]);
            return 2;
        }
        options.values[name.substr(2)] = argv[i + 1];
    }
    if (mode == "disk") {
        return runDisk(options);
    }
    // Ten thousand connections need more descriptors than the usual soft limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::string which = options.text("target", "both");
    std::vector<std::string> names =
        which == "both" ? std::vector<std::string>{"nubo", "relay"} : std::vector<std::string>{which};
    const int threads = std::max(1, static_cast<int>(options.number("threads", 1)));
    std::vector<Result> results;
    for (const auto& name : names) {
        std::printf("%s: %s, load average %s\n", name.c_str(), mode.c_str(), loadAverage().c_str());
        std::fflush(stdout);
        auto target = startTarget(name, options);
        if (!target) {
            return 1;
        }
        try {
            results.push_back(options.mode == Mode::Idle ? runIdle(*target, options, threads)
                                                         : runTraffic(*target, options, threads));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "nubo-loadgen: %s: %s\n", name.c_str(), error.what());
            target->stop();
            return 1;
        }
        target->stop();
    }
    printResults(options, results);
    return 0;
}

} // namespace
} // namespace nubo::loadgen

int main(int argc, char** argv) {
    return nubo::loadgen::run(argc, argv);
}
