/*
 * Measures how long the disk under a folder takes to complete fdatasync. It fills a scratch file
 * once and flushes that fill, then loops until the deadline, each time rewriting one page and
 * timing only the flush that follows. The sorted timings give the rate, the percentiles and the
 * share of wall time spent in flushes above a threshold.
 */
#include "disk_flush.h"

#include "percentile.h"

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

// Size of each write and of each slot in the file, so the file spans PAGE * PAGES = 4 MiB.
constexpr std::size_t PAGE = 4096;
// Enough pages that the writes move around, as a log's do, yet the file never grows while measured: a
// growing file would add block allocation to every flush, which a reused log does not pay.
constexpr std::size_t PAGES = 1024;
// A flush longer than this adds its whole duration to `slow`.
constexpr std::chrono::nanoseconds SLOW_FLUSH = std::chrono::milliseconds(2);

} // namespace

FlushProfile measureFlushes(const std::filesystem::path& folder, double seconds, int gapMicroseconds) {
    using Clock = std::chrono::steady_clock;
    // mkstemp replaces the trailing XXXXXX in place, so it needs a mutable buffer.
    std::string scratch = (folder / "nubo-loadgen-flush-XXXXXX").string();
    int fd = mkstemp(scratch.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a scratch file in " + folder.string());
    }
    // Once unlinked, the file is reachable only through fd, and its blocks are freed when fd is
    // closed.
    unlink(scratch.c_str());
    std::vector<char> page(PAGE, 'n');
    for (std::size_t i = 0; i < PAGES; ++i) {
        if (pwrite(fd, page.data(), PAGE, static_cast<off_t>(i * PAGE)) != static_cast<ssize_t>(PAGE)) {
            close(fd);
            throw std::runtime_error("cannot write the scratch file in " + folder.string());
        }
    }
    // Flushing the initial fill keeps its allocation and write-back out of the timed loop.
    fsync(fd);

    std::vector<std::int64_t> flushesNs;
    std::chrono::nanoseconds slow{0};
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        // Offsets cycle through the filled pages; for example, i = 1025 rewrites page 1 at offset
        // 4096.
        pwrite(fd, page.data(), PAGE, static_cast<off_t>((i % PAGES) * PAGE));
        // The clock starts after pwrite, so only the flush is timed.
        const auto before = Clock::now();
        fdatasync(fd);
        const std::chrono::nanoseconds took = Clock::now() - before;
        flushesNs.push_back(took.count());
        if (took > SLOW_FLUSH) {
            slow += took;
        }
        if (gapMicroseconds > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(gapMicroseconds));
        }
    }
    const std::chrono::duration<double> wall = Clock::now() - start;
    close(fd);

    // percentileMs indexes into its input and expects it sorted.
    std::sort(flushesNs.begin(), flushesNs.end());
    FlushProfile profile;
    profile.flushesPerSecond = static_cast<double>(flushesNs.size()) / wall.count();
    profile.p50Ms = percentileMs(flushesNs, 50);
    profile.p99Ms = percentileMs(flushesNs, 99);
    profile.p999Ms = percentileMs(flushesNs, 99.9);
    // At p = 100 the index is min(size - 1, size), which is the last element, the maximum.
    profile.maxMs = percentileMs(flushesNs, 100);
    // For example, 0.05 s spent in slow flushes over 10 s of wall time gives 0.5.
    profile.slowFlushTimePercent = 100 * std::chrono::duration<double>(slow).count() / wall.count();
    return profile;
}

} // namespace nubo::loadgen
