#pragma once

// The shell's own menus. Ids are unique across all of them, so one dispatch serves every menu.

#include "platform.h"

#include <vector>

namespace nubo::shell {

/// The application menu's own items (the platform's standard editing and window items aside).
std::vector<MenuItem> applicationMenu();
/// The tray icon's menu: "Open nubo", a separator, "Quit nubo".
std::vector<MenuItem> trayMenu();

/// What a chosen menu item does.
enum class MenuAction { None, ShowMain, HideMain, Quit, CloseWindow, Minimize, ToggleFullscreen };
MenuAction menuActionFor(std::string_view id);

} // namespace nubo::shell
