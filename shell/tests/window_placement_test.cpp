/*
 * Tests how a saved window rectangle is fitted onto the monitors known now, with a minimum size of
 * 900 by 600.
 */
#include "window_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace nubo::shell {
namespace {

TEST(WindowPlacementTest, SavedPlacesAreKeptOnTheScreensThereAreNow) {
    // Two monitors side by side; the right one is smaller and starts lower.
    const std::vector<WindowGeometry> screens{{0, 0, 1600, 1000}, {1600, 200, 1280, 800}};
    const struct {
        const char* what;
        WindowGeometry saved;
        WindowGeometry placed;
    } cases[] = {
        {"inside the first monitor: unchanged", {100, 50, 1000, 700}, {100, 50, 1000, 700}},
        {"inside the second monitor: unchanged", {1700, 250, 1000, 700}, {1700, 250, 1000, 700}},
        {"hanging off the right edge: pulled back on", {2500, 300, 1000, 700}, {1880, 300, 1000, 700}},
        {"above and left of everything: onto the first", {-3000, -2000, 1000, 700}, {0, 0, 1000, 700}},
        {"far off every monitor: onto the first", {9000, 9000, 1000, 700}, {600, 300, 1000, 700}},
        {"straddling, mostly on the second: kept there", {1500, 300, 1000, 700}, {1600, 300, 1000, 700}},
        {"bigger than its monitor: shrunk to it", {1700, 0, 2000, 1200}, {1600, 200, 1280, 800}},
        {"smaller than the minimum: grown to it", {10, 10, 300, 200}, {10, 10, 900, 600}},
    };
    // Traced: off the right edge, x 2500 with width 1000 on the second monitor (1600 to 2880)
    // becomes 2880 - 1000 = 1880. Far off every monitor, the expected 600, 300 equals the first
    // monitor's 1600 - 1000 and 1000 - 700. Straddling from 1500 to 2500, 900 pixels lie on the
    // second monitor, so the window moves to x 1600.
    for (const auto& c : cases) {
        EXPECT_EQ(placeOnScreens(c.saved, screens, 900, 600), c.placed) << c.what;
    }
    EXPECT_EQ(placeOnScreens({-50, 5, 1000, 700}, {}, 900, 600), (WindowGeometry{-50, 5, 1000, 700}))
        << "no monitors known: left as it was";
}

} // namespace
} // namespace nubo::shell
