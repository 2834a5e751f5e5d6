#include "window_ops.h"

namespace nubo::shell {

// The window is looked up afresh each time rather than held, so a window that went away is simply
// skipped. Each request stands alone: one the window system ignores does not stop the next.

void show_main(Platform& platform) {
    if (Window* window = platform.findWindow(MAIN_WINDOW)) {
        window->unminimize();
        window->show();
        window->focus();
    }
    platform.unhideApplication();
}

void hide_main(Platform& platform) {
    if (Window* window = platform.findWindow(MAIN_WINDOW)) {
        if (window->isFullscreen()) {
            window->setFullscreen(false);
        }
        // Not waiting for the full-screen transition: hiding mid-transition still leaves the window
        // hidden, and the next show finds it in a normal window.
        window->hide();
    }
    platform.hideApplication();
}

void toggle_main(Platform& platform) {
    Window* window = platform.findWindow(MAIN_WINDOW);
    if (window && window->isVisible() && window->isFocused()) {
        hide_main(platform);
    } else {
        show_main(platform);
    }
}

} // namespace nubo::shell
