#pragma once

// What nubo keeps for its user between runs: where the window was and which global shortcut they chose.
// One small JSON file in the user's configuration folder; a missing or damaged file means defaults.

#include "platform.h"
#include "window_placement.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nubo::shell {

struct UserSettings {
    std::optional<WindowGeometry> window;
    /// The accelerator the user chose; empty for the default.
    std::string globalShortcut;
    bool operator==(const UserSettings&) const = default;
};

/// Reads the settings text; whatever is missing, malformed or out of range is left at its default.
UserSettings parseUserSettings(std::string_view text);
std::string userSettingsText(const UserSettings& settings);

/// The settings file of one user, read once and written whole on each change.
class UserSettingsFile {
public:
    /// `folder` is nubo's own configuration folder ($XDG_CONFIG_HOME/nubo).
    explicit UserSettingsFile(const std::filesystem::path& folder);

    const UserSettings& values() const { return values_; }
    /// Replaces the settings and writes them; the new values stay in effect even when writing fails.
    Outcome update(const UserSettings& values);

private:
    std::filesystem::path file_;
    UserSettings values_;
};

} // namespace nubo::shell
