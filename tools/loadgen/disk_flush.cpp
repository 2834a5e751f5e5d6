#include "disk_flush.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nubo::loadgen {

namespace {

constexpr std::size_t PAGE = 4096;
// Enough pages that the writes move around, as a log's do, yet the file never grows while measured: a
// growing file would add block allocation to every flush, which a reused log does not pay.
constexpr std::size_t PAGES = 1024;
constexpr double SLOW_FLUSH_MS = 2;

double percentileOf(const std::vector<double>& sorted, double percent) {
    auto at = static_cast<std::size_t>(percent / 100 * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

} // namespace

FlushProfile measureFlushes(const std::filesystem::path& folder, double seconds, int gapMicroseconds) {
    using Clock = std::chrono::steady_clock;
    std::string scratch = (folder / "nubo-loadgen-flush-XXXXXX").string();
    int fd = mkstemp(scratch.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a scratch file in " + folder.string());
    }
    unlink(scratch.c_str());
    std::vector<char> page(PAGE, 'n');
    for (std::size_t i = 0; i < PAGES; ++i) {
        if (pwrite(fd, page.data(), PAGE, static_cast<off_t>(i * PAGE)) != static_cast<ssize_t>(PAGE)) {
            close(fd);
            throw std::runtime_error("cannot write the scratch file in " + folder.string());
        }
    }
    fsync(fd);

    std::vector<double> flushes;
    double slowMs = 0;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        pwrite(fd, page.data(), PAGE, static_cast<off_t>((i % PAGES) * PAGE));
        const auto before = Clock::now();
        fdatasync(fd);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        flushes.push_back(ms);
        if (ms > SLOW_FLUSH_MS) {
            slowMs += ms;
        }
        if (gapMicroseconds > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(gapMicroseconds));
        }
    }
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(fd);

    std::sort(flushes.begin(), flushes.end());
    FlushProfile profile;
    profile.flushesPerSecond = static_cast<double>(flushes.size()) / (wallMs / 1000);
    profile.p50Ms = percentileOf(flushes, 50);
    profile.p99Ms = percentileOf(flushes, 99);
    profile.p999Ms = percentileOf(flushes, 99.9);
    profile.maxMs = flushes.back();
    profile.slowFlushTimePercent = 100 * slowMs / wallMs;
    return profile;
}

} // namespace nubo::loadgen
