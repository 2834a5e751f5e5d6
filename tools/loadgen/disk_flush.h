#pragma once

// How the disk under the server's data folder answers a flush, measured the way the server uses it: a
// small write to a file that already has its blocks, then fdatasync, again and again. A server that makes
// every change durable before it delivers it cannot deliver faster than this, so the figures say how
// much of a latency tail belongs to the disk rather than to the server.

#include <filesystem>

namespace nubo::loadgen {

struct FlushProfile {
    double flushesPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double p999Ms = 0;
    double maxMs = 0;
    /// Share of the wall time spent inside flushes slower than 2 ms, in percent: a change that arrives
    /// then waits for the slow flush, so when this passes 1%, the p99 of any durable delivery does too.
    double slowFlushTimePercent = 0;
};

/// Writes and flushes a scratch file in `folder` for `seconds`, pausing `gapMicroseconds` between flushes
/// (a busy server's pace), then removes it. Throws when the file cannot be written.
FlushProfile measureFlushes(const std::filesystem::path& folder, double seconds, int gapMicroseconds);

} // namespace nubo::loadgen
