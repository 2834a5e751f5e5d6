/*
 * Maps list actions to sound cues, and cues to the names the interface is given. Structural
 * operations get fixed cues. Status-changing operations choose a cue from the done state before
 * and after, and insert, move and delete get no cue.
 */
#include "store/cue.h"

namespace nubo {

std::string_view cueName(Cue cue) {
    switch (cue) {
    case Cue::Tick:
        return "tick";
    case Cue::Press:
        return "press";
    case Cue::Release:
        return "release";
    case Cue::Bloom:
        return "bloom";
    case Cue::Success:
        return "success";
    case Cue::Droplet:
        return "droplet";
    }
    // Reached only by a value outside the enum, after the switch over every Cue.
    return "";
}

std::optional<Cue> cueForAction(ListOp op, bool wasDone, Status newStatus) {
    switch (op) {
    case ListOp::Indent:
        return Cue::Release;
    case ListOp::Outdent:
        return Cue::Bloom;
    case ListOp::ForceDelete:
        return Cue::Press;
    case ListOp::StatusForward:
    case ListOp::StatusBackward:
    case ListOp::ToggleComplete:
        // Reaching a done status always celebrates, whichever way the status moved.
        if (isDone(newStatus)) {
            return Cue::Success;
        }
        // Not done afterwards: a toggle that undid a done task drips; otherwise it gets Success.
        if (op == ListOp::ToggleComplete) {
            return wasDone ? std::optional<Cue>(Cue::Droplet) : std::optional<Cue>(Cue::Success);
        }
        // A status step that stops short of done ticks going forward and presses going back.
        return op == ListOp::StatusForward ? Cue::Tick : Cue::Press;
    case ListOp::InsertAfter:
    case ListOp::MoveUp:
    case ListOp::MoveDown:
    case ListOp::DeleteTask:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace nubo
