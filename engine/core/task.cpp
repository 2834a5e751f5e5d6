/*
 * Converts Status and Priority to and from their fixed text forms through tables indexed by the
 * enum value, so each table's order must match its enum's declaration order. The name and label
 * lookups index directly, while the parse functions scan the names and answer nothing for any text
 * that is not an exact, case-sensitive match.
 */
#include "core/task.h"

#include <array>

namespace nubo {

namespace {
constexpr std::array<std::string_view, STATUS_COUNT> STATUS_NAMES = {"draft", "todo", "in_progress",
                                                                     "complete", "released"};
// Labels are never parsed: parseStatus accepts only the names above, so "In Progress" reads as
// nothing.
constexpr std::array<std::string_view, STATUS_COUNT> STATUS_LABELS = {"Draft", "Todo", "In Progress",
                                                                      "Complete", "Released"};
constexpr std::array<std::string_view, PRIORITY_COUNT> PRIORITY_NAMES = {"high", "medium", "low"};
} // namespace

std::string_view statusName(Status status) {
    return STATUS_NAMES[static_cast<std::size_t>(status)];
}

std::string_view statusLabel(Status status) {
    return STATUS_LABELS[static_cast<std::size_t>(status)];
}

std::optional<Status> parseStatus(std::string_view name) {
    for (std::size_t i = 0; i < STATUS_NAMES.size(); ++i) {
        if (STATUS_NAMES[i] == name) {
            return static_cast<Status>(i);
        }
    }
    return std::nullopt;
}

std::string_view priorityName(Priority priority) {
    return PRIORITY_NAMES[static_cast<std::size_t>(priority)];
}

std::optional<Priority> parsePriority(std::string_view name) {
    for (std::size_t i = 0; i < PRIORITY_NAMES.size(); ++i) {
        if (PRIORITY_NAMES[i] == name) {
            return static_cast<Priority>(i);
        }
    }
    return std::nullopt;
}

} // namespace nubo
