/*
 * Fits a saved window onto the current monitors. It raises the size to the minimum, picks the work
 * area the window overlaps most by area, shrinks the window to that area without going under the
 * minimum, and then slides it along each axis until it lies inside.
 */
#include "window_placement.h"

#include <algorithm>

namespace nubo::shell {

namespace {

// The area two rectangles share, 0 when they only touch or are apart; a at x 0..100 and b at x
// 80..200 share a width of 20.
long overlap(const WindowGeometry& a, const WindowGeometry& b) {
    long width = std::min<long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    long height = std::min<long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

/// The start of a span of `length` inside [areaStart, areaStart + areaLength), as near `start` as fits.
int keepInside(int start, int length, int areaStart, int areaLength) {
    // A span as long as the area or longer starts at the area's start, so any excess hangs past
    // the right or bottom edge.
    if (length >= areaLength) {
        return areaStart;
    }
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

} // namespace

WindowGeometry placeOnScreens(const WindowGeometry& saved, std::span<const WindowGeometry> workAreas,
                              int minWidth, int minHeight) {
    WindowGeometry placed = saved;
    placed.width = std::max(saved.width, minWidth);
    placed.height = std::max(saved.height, minHeight);
    if (workAreas.empty()) {
        return placed;
    }
    // Only a strictly larger overlap replaces the candidate, so a window touching no area falls
    // back to the first, and ties go to the earlier area.
    const WindowGeometry* area = &workAreas.front();
    long best = 0;
    for (const WindowGeometry& candidate : workAreas) {
        if (long shared = overlap(placed, candidate); shared > best) {
            best = shared;
            area = &candidate;
        }
    }
    // When the minimum exceeds the area, the minimum wins and keepInside pins the window to the
    // area's top-left.
    placed.width = std::max(std::min(placed.width, area->width), minWidth);
    placed.height = std::max(std::min(placed.height, area->height), minHeight);
    placed.x = keepInside(placed.x, placed.width, area->x, area->width);
    placed.y = keepInside(placed.y, placed.height, area->y, area->height);
    return placed;
}

} // namespace nubo::shell
