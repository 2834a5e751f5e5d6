#pragma once

#include "accelerator.h"

namespace nubo::shell {

/// The GTK form of a portable accelerator ("<Primary><Alt>q"); nothing when it cannot be read.
inline std::optional<std::string> toGtkAccelerator(std::string_view text) {
    std::optional<Accelerator> accelerator = parseAccelerator(text);
    if (!accelerator) {
        return std::nullopt;
    }
    std::string out;
    out += accelerator->control ? "<Primary>" : "";
    out += accelerator->alt ? "<Alt>" : "";
    out += accelerator->shift ? "<Shift>" : "";
    out += accelerator->super ? "<Super>" : "";
    return out + accelerator->key;
}

} // namespace nubo::shell
