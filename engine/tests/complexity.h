#pragma once

// Whether a parser's work grows in step with its input. Time is this thread's CPU time, not the wall
// clock, and each size takes the least of several runs, so that other processes on the machine weigh
// little; the bound leaves room for n log n and for noise while staying far below what quadratic work
// gives (64 for an eightfold input).

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <functional>
#include <limits>
#include <malloc.h>

namespace nubo::testing {

/// Under a sanitizer the allocator's own bookkeeping dominates the time, so growth says nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool TIMING_IS_MEANINGFUL = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool TIMING_IS_MEANINGFUL = false;
#else
inline constexpr bool TIMING_IS_MEANINGFUL = true;
#endif
#else
inline constexpr bool TIMING_IS_MEANINGFUL = true;
#endif

/// What an eightfold input may cost at most, relative to the smaller one, for work called linear.
inline constexpr double LINEAR_GROWTH_BOUND = 20;

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// `prepare(n)` builds an input of size n outside the measurement and returns the work to measure on it.
/// Answers how much longer the work on 8n takes than on n.
inline double eightfoldGrowth(const std::function<std::function<void()>(std::size_t)>& prepare, std::size_t n,
                              int runs = 5) {
    // Memory handed back to the system after a run would be faulted in again by the next: a cost the
    // larger input pays on every run and the smaller one, which fits in what is kept, never does.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    auto fastest = [&](std::size_t size) {
        std::function<void()> work = prepare(size);
        double best = std::numeric_limits<double>::infinity();
        for (int run = 0; run < runs; ++run) {
            double start = threadCpuSeconds();
            work();
            best = std::min(best, threadCpuSeconds() - start);
        }
        return best;
    };
    double small = fastest(n);
    double large = fastest(8 * n);
    return large / std::max(small, 1e-9);
}

} // namespace nubo::testing
