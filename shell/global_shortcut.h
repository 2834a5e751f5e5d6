#pragma once

// The system-wide shortcut that toggles the window: the user's choice (kept in their settings) or the
// default, registered at start-up and changeable from the page while nubo runs.

#include "platform.h"
#include "user_settings.h"

#include <string>
#include <string_view>

namespace nubo::shell {

inline constexpr std::string_view DEFAULT_GLOBAL_SHORTCUT = "CmdOrCtrl+Shift+K";

class GlobalShortcut {
public:
    GlobalShortcut(Platform& platform, UserSettingsFile& settings)
        : platform_(platform), settings_(settings) {}

    /// Registers the user's shortcut, or the default; a failure is logged and nubo goes on without one.
    void registerAtStartUp();

    /// Registers `text` in place of the current shortcut and keeps it for the next runs. When it cannot
    /// be read or grabbed the reason comes back and the current shortcut stays as it was.
    Outcome change(std::string_view text);

    /// The shortcut in effect, or the one that could not be registered.
    const std::string& accelerator() const { return accelerator_; }
    bool active() const { return problem_.empty(); }
    /// Why the shortcut is not active; empty when it is.
    const std::string& problem() const { return problem_; }

private:
    Platform& platform_;
    UserSettingsFile& settings_;
    std::string accelerator_;
    std::string problem_;
};

} // namespace nubo::shell
