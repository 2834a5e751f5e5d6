#include "linux/gl_kept_out.h"

#include <EGL/egl.h>
#include <glib.h>

#include <optional>
#include <string>

namespace nubo::shell {

namespace {

constexpr const char* GDK_GL = "GDK_GL";
constexpr const char* EGL_VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES";

} // namespace

GlKeptOut::GlKeptOut() {
    // GDK reads this once, when GTK starts; a user's own setting is left as it is.
    if (g_getenv(GDK_GL) == nullptr) {
        g_setenv(GDK_GL, "disable", TRUE);
        setGdkGl_ = true;
    }
    // libglvnd reads its list of EGL vendors once per process, at the first EGL call: made here with a
    // list naming none, EGL stays without a driver in this process. The user's list is back before any
    // other process starts.
    const char* userVendors = g_getenv(EGL_VENDOR_FILES);
    std::optional<std::string> previous =
        userVendors ? std::optional<std::string>(userVendors) : std::nullopt;
    g_setenv(EGL_VENDOR_FILES, ":", TRUE);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (previous) {
        g_setenv(EGL_VENDOR_FILES, previous->c_str(), TRUE);
    } else {
        g_unsetenv(EGL_VENDOR_FILES);
    }
}

void GlKeptOut::restoreEnvironment() {
    if (setGdkGl_) {
        g_unsetenv(GDK_GL);
        setGdkGl_ = false;
    }
}

} // namespace nubo::shell
