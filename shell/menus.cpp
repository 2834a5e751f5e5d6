/*
 * Lists the items of the application and tray menus and maps the id of a chosen item to the action
 * the shell takes.
 */
#include "menus.h"

namespace nubo::shell {

std::vector<MenuItem> applicationMenu() {
    // Ctrl+Q only hides: quitting needs the deliberate Ctrl+Alt+Q, since nubo is meant to stay around.
    return {
        {"hide_window", "Close Window", "CmdOrCtrl+Q"},     {"quit_app", "Quit nubo", "CmdOrCtrl+Alt+Q"},
        {"close_window", "Close Window", "CmdOrCtrl+W"},    {"minimize", "Minimize", "CmdOrCtrl+M"},
        {"toggle_fullscreen", "Toggle Full Screen", "F11"},
    };
}

std::vector<MenuItem> trayMenu() {
    // The item with an empty id and label is the separator.
    return {
        {"open", "Open nubo", ""},
        {"", "", ""},
        {"quit", "Quit nubo", "CmdOrCtrl+Alt+Q"},
    };
}

// Both "quit_app" from the application menu and "quit" from the tray menu lead to Quit. An empty
// separator id, or any id not listed here, gives None.
MenuAction menuActionFor(std::string_view id) {
    if (id == "hide_window") {
        return MenuAction::HideMain;
    }
    if (id == "quit_app" || id == "quit") {
        return MenuAction::Quit;
    }
    if (id == "open") {
        return MenuAction::ShowMain;
    }
    if (id == "close_window") {
        return MenuAction::CloseWindow;
    }
    if (id == "minimize") {
        return MenuAction::Minimize;
    }
    if (id == "toggle_fullscreen") {
        return MenuAction::ToggleFullscreen;
    }
    return MenuAction::None;
}

} // namespace nubo::shell
