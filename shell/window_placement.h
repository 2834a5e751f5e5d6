#pragma once

// Where the main window reopens: the place it had, kept on the screens there are now.

#include <span>

namespace nubo::shell {

/// A window's place: its frame's top-left corner on the desktop and the size of its content.
struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

/// The saved geometry moved (and shrunk where needed) so the window lies whole on one monitor's work
/// area: the one it overlaps most, else the first (the primary), so a window saved on a monitor that is
/// gone, or pushed off every edge, comes back on screen. It is never made smaller than the minimum.
/// With no monitors known the saved geometry is kept.
WindowGeometry placeOnScreens(const WindowGeometry& saved, std::span<const WindowGeometry> workAreas,
                              int minWidth, int minHeight);

} // namespace nubo::shell
