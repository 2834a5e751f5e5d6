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

} // namespace nubo::shell
