#pragma once

// Which short sound acknowledges an action. Choosing is the engine's; playing (and the sound preference)
// belongs to the interface, which is told the cue's name.

#include "core/task.h"
#include "core/tree.h"

#include <optional>
#include <string_view>

namespace nubo {

/// The cues list actions call for.
enum class Cue { Tick, Press, Release, Bloom, Success, Droplet };

inline constexpr int CUE_COUNT = 6;

/// "tick", "press", "release", "bloom", "success", "droplet".
std::string_view cueName(Cue cue);

/// The cue for a list action that changed something: `wasDone` tells whether the task was done before the
/// action, `newStatus` is the status of the row the action focused in the new list. Nothing for actions
/// that are not acknowledged with a sound.
std::optional<Cue> cueForAction(ListOp op, bool wasDone, Status newStatus);

} // namespace nubo
