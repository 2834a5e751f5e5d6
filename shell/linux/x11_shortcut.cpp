#include "linux/x11_shortcut.h"

#include "accelerator.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>

namespace nubo::shell {

namespace {

// NumLock (Mod2) and CapsLock (Lock) change the modifier state of every key press, so the grab is made
// for each combination of them or the shortcut would die whenever one is on.
constexpr std::array<unsigned, 4> LOCK_VARIANTS{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

} // namespace

X11Shortcut::X11Shortcut(GdkDisplay* display, std::function<void(guint32)> pressed)
    : display_(display), pressed_(std::move(pressed)) {}

X11Shortcut::~X11Shortcut() {
    ungrab();
    if (filtering_) {
        gdk_window_remove_filter(nullptr, filter, this);
    }
}

Outcome X11Shortcut::grab(std::string_view text) {
    std::optional<Accelerator> accelerator = parseAccelerator(text);
    if (!accelerator) {
        return Outcome::failed("cannot read the shortcut " + std::string(text));
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    KeySym keysym = XStringToKeysym(accelerator->key.c_str());
    int keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay, keysym);
    if (keycode == 0) {
        return Outcome::failed("the keyboard has no key " + accelerator->key);
    }
    unsigned modifiers = (accelerator->control ? ControlMask : 0) | (accelerator->shift ? ShiftMask : 0) |
                         (accelerator->alt ? Mod1Mask : 0) | (accelerator->super ? Mod4Mask : 0);
    if (keycode == keycode_ && modifiers == modifiers_) {
        return Outcome::ok(); // already ours; grabbing again and dropping "the old one" would lose it
    }
    ::Window root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : LOCK_VARIANTS) {
        XGrabKey(xdisplay, keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(xdisplay, False);
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
        // Drop the variants that did succeed, so no half-grabbed shortcut is left behind.
        gdk_x11_display_error_trap_push(display_);
        for (unsigned locks : LOCK_VARIANTS) {
            XUngrabKey(xdisplay, keycode, modifiers | locks, root);
        }
        gdk_x11_display_error_trap_pop_ignored(display_);
        return Outcome::failed(error == BadAccess ? "the key combination is taken by another application"
                                                  : "the X server refused the key grab");
    }
    // Only now that the new keys are held is the old combination let go.
    ungrab();
    keycode_ = keycode;
    modifiers_ = modifiers;
    down_ = false;
    // Without detectable auto-repeat a held key arrives as release/press pairs, which would toggle the
    // window over and over.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay, True, &supported);
    if (!filtering_) {
        gdk_window_add_filter(nullptr, filter, this);
        filtering_ = true;
    }
    return Outcome::ok();
}

void X11Shortcut::ungrab() {
    if (keycode_ == 0) {
        return;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : LOCK_VARIANTS) {
        XUngrabKey(xdisplay, keycode_, modifiers_ | locks, DefaultRootWindow(xdisplay));
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
    keycode_ = 0;
}

GdkFilterReturn X11Shortcut::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcut*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if ((event->type != KeyPress && event->type != KeyRelease) || self->keycode_ == 0 ||
        static_cast<int>(event->xkey.keycode) != self->keycode_) {
        return GDK_FILTER_CONTINUE;
    }
    // The release may come after the modifiers are already up, so it is matched on the key alone.
    if (event->type == KeyRelease) {
        self->down_ = false;
        return GDK_FILTER_CONTINUE;
    }
    if ((event->xkey.state & ~(LockMask | Mod2Mask)) != self->modifiers_ ||
        event->xkey.window != DefaultRootWindow(event->xkey.display)) {
        return GDK_FILTER_CONTINUE;
    }
    // Only the press toggles, once: repeats of a held key do nothing.
    if (!self->down_) {
        self->down_ = true;
        self->pressed_(static_cast<guint32>(event->xkey.time));
    }
    return GDK_FILTER_REMOVE;
}

} // namespace nubo::shell
