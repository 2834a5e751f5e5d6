#pragma once

// The shell side of the desktop bridge: the commands a page may call, and the script that gives the
// page its `window.__NUBO__` object.

#include "global_shortcut.h"
#include "platform.h"
#include "settings.h"

#include <span>

namespace nubo::shell {

inline constexpr std::string_view APP_NAME = "nubo";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view APP_ID = "app.nubo.Nubo";
/// The event that carries newly delivered deep links to the page.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

/// The permission list: the only commands a page may call.
std::span<const std::string_view> allowedCommands();

/// Whether `openExternal` may hand `url` to the system: http, https, mailto and tel only.
bool isAllowedExternalUrl(std::string_view url);

struct BridgeResult {
    std::optional<Json> value; ///< set on success
    std::string error;
};

/// Answers the page's calls. A message is the JSON text {"cmd": name, "args": {…}}.
class Bridge {
public:
    Bridge(Platform& platform, const std::vector<std::string>& currentDeepLinks, GlobalShortcut& shortcut)
        : platform_(platform), currentDeepLinks_(currentDeepLinks), shortcut_(shortcut) {}

    BridgeResult call(std::string_view message, PageOrigin origin);

private:
    BridgeResult run(std::string_view command, const Json& args);
    BridgeResult runSetting(std::string_view command, const Json& args);
    Json shortcutState() const;

    Platform& platform_;
    const std::vector<std::string>& currentDeepLinks_;
    GlobalShortcut& shortcut_;
};

/// The script injected at document start into the shell's own pages.
std::string bridgeScript(const Settings& settings);

} // namespace nubo::shell
