#pragma once

// "Start at login" on a freedesktop desktop: an entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart) that launches this very executable.

#include "platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::shell {

/// One argument of a desktop entry's Exec key, quoted so the launcher hands it over unchanged
/// whatever it holds (spaces, quotes, "$", "%", backslashes). Nothing for a text with control
/// characters, which an Exec line cannot carry.
std::optional<std::string> execArgument(std::string_view argument);

/// The autostart entry that starts `executable`; nothing when its path cannot be written into one.
std::optional<std::string> autostartEntry(std::string_view executable);

/// `configFolder` is the user's configuration folder ($XDG_CONFIG_HOME).
std::filesystem::path autostartFile(const std::filesystem::path& configFolder);
bool startsAtLogin(const std::filesystem::path& configFolder);
Outcome setStartAtLogin(const std::filesystem::path& configFolder, bool enabled, std::string_view executable);

} // namespace nubo::shell
