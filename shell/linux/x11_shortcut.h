#pragma once

// A system-wide shortcut on X11: a passive grab of the key on the root window.

#include "platform.h"

#include <gdk/gdk.h>

#include <functional>

namespace nubo::shell {

class X11Shortcut {
public:
    /// `pressed` runs once per press, with the X server time of the key press.
    X11Shortcut(GdkDisplay* display, std::function<void(guint32 time)> pressed);
    ~X11Shortcut();
    X11Shortcut(const X11Shortcut&) = delete;
    X11Shortcut& operator=(const X11Shortcut&) = delete;

    /// Grabs the accelerator in place of the one grabbed before; fails when another client holds it or
    /// it cannot be read, and the one before then stays grabbed.
    Outcome grab(std::string_view accelerator);

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    void ungrab();

    GdkDisplay* display_;
    std::function<void(guint32)> pressed_;
    int keycode_ = 0;
    unsigned modifiers_ = 0;
    bool down_ = false;
    bool filtering_ = false;
};

} // namespace nubo::shell
