/*
 * Tests showing, hiding and toggling the main window through the fake platform. Each test checks
 * the exact sequence of window requests and of application-level requests.
 */
#include "window_ops.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

namespace nubo::shell {
namespace {

using Requests = std::vector<std::string>;
// Bringing the window forward is expected as unminimize, then show, then focus.
const Requests SHOWN{"unminimize", "show", "focus"};

TEST(WindowOpsTest, ToggleHidesOnlyAWindowThatIsVisibleAndFocused) {
    const struct {
        const char* name;
        bool visible, focused, minimized;
        Requests expected;
    } cases[] = {
        {"shown and focused", true, true, false, {"hide"}},
        {"behind another application", true, false, false, SHOWN},
        {"minimised", true, false, true, SHOWN},
        {"hidden", false, false, false, SHOWN},
    };
    // A fresh platform per case keeps one case's requests out of the next. A minimised window is
    // brought forward even though it reports visible.
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.window.visible = c.visible;
        platform.window.focused = c.focused;
        platform.window.minimized = c.minimized;
        toggle_main(platform);
        EXPECT_EQ(platform.window.requests, c.expected) << c.name;
    }
}

TEST(WindowOpsTest, HideLeavesFullScreenFirstAndHandsFocusBack) {
    FakePlatform platform;
    platform.window.fullscreen = true;
    hide_main(platform);
    EXPECT_EQ(platform.window.requests, (Requests{"leave fullscreen", "hide"}));
    EXPECT_EQ(platform.requests, (Requests{"hide application"}));
}

TEST(WindowOpsTest, MissingWindowIsToleratedAndTheApplicationStillActs) {
    FakePlatform platform;
    platform.hasWindow = false;
    show_main(platform);
    hide_main(platform);
    toggle_main(platform);
    // Without a window the application-level calls still happen, and toggle falls back to
    // unhiding.
    EXPECT_EQ(platform.requests, (Requests{"unhide application", "hide application", "unhide application"}));
}

} // namespace
} // namespace nubo::shell
