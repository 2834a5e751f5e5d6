#pragma once

// Keyboard accelerators in the shell's portable notation ("CmdOrCtrl+Alt+Q", "F11").

#include <optional>
#include <string>
#include <string_view>

namespace nubo::shell {

struct Accelerator {
    /// "CmdOrCtrl" is Ctrl on Linux.
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    /// The key, lower case for single letters ("q", "F11").
    std::string key;
};

/// Reads an accelerator; nothing when a part is unknown or the key is missing.
std::optional<Accelerator> parseAccelerator(std::string_view text);

/// The accelerator in one canonical spelling ("CmdOrCtrl+Alt+Shift+Super+K"), so the same keys are
/// stored and shown the same way however they were typed.
std::string formatAccelerator(const Accelerator& accelerator);

/// Why `text` cannot serve as a system-wide shortcut, or nothing when it can. A letter or digit needs
/// Ctrl, Alt or Super with it: grabbing it alone (or with Shift only) would take it from every other
/// program's typing.
std::optional<std::string> globalShortcutProblem(std::string_view text);

} // namespace nubo::shell
