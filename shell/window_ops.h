#pragma once

// The three window operations every entry point ends in: tray icon, menus, shortcut, close and reopen.

#include "platform.h"

namespace nubo::shell {

inline constexpr std::string_view MAIN_WINDOW = "main";

/// Brings the main window to the front with keyboard focus.
void show_main(Platform& platform);
/// Puts the main window away, leaving full screen first, and hands the focus back.
void hide_main(Platform& platform);
/// Hides the main window when it is both visible and focused; shows it in every other case.
void toggle_main(Platform& platform);

} // namespace nubo::shell
