#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nubo::loadgen {

/// The `p`th percentile of sorted durations in nanoseconds, in milliseconds; NaN when there are none.
inline double percentileMs(const std::vector<std::int64_t>& sortedNs, double p) {
    if (sortedNs.empty()) {
        return NAN;
    }
    auto index =
        std::min(sortedNs.size() - 1, static_cast<std::size_t>(std::floor(p / 100.0 * sortedNs.size())));
    return static_cast<double>(sortedNs[index]) / 1e6;
}

} // namespace nubo::loadgen
