#include "global_shortcut.h"

#include "accelerator.h"

namespace nubo::shell {

void GlobalShortcut::registerAtStartUp() {
    accelerator_ = std::string(DEFAULT_GLOBAL_SHORTCUT);
    const std::string& chosen = settings_.values().globalShortcut;
    if (!chosen.empty() && !globalShortcutProblem(chosen)) {
        accelerator_ = chosen;
    }
    // Another application may own the shortcut; nubo stays reachable through the tray.
    if (Outcome status = platform_.registerShortcut(accelerator_); !status) {
        problem_ = status.error;
        platform_.log("Global shortcut " + accelerator_ + " unavailable: " + status.error);
    }
}

Outcome GlobalShortcut::change(std::string_view text) {
    if (std::optional<std::string> problem = globalShortcutProblem(text)) {
        return Outcome::failed(*problem);
    }
    std::string wanted = formatAccelerator(*parseAccelerator(text));
    if (Outcome status = platform_.registerShortcut(wanted); !status) {
        platform_.log("Global shortcut " + wanted + " unavailable: " + status.error);
        return status;
    }
    accelerator_ = wanted;
    problem_.clear();
    UserSettings values = settings_.values();
    values.globalShortcut = wanted == DEFAULT_GLOBAL_SHORTCUT ? std::string() : wanted;
    if (Outcome saved = settings_.update(values); !saved) {
        // The new shortcut works now; only the next run would not know it.
        platform_.log("Cannot keep the global shortcut: " + saved.error);
    }
    return Outcome::ok();
}

} // namespace nubo::shell
