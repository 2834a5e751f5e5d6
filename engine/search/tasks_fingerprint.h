#pragma once

#include "core/task.h"

#include <cstdint>

namespace nubo {

/// A cheap signature of what the "next" suggestions depend on: a 32-bit signed rolling hash
/// (h = h × 31 + code unit, wrapping) over "id:status:priority:dueDate" of every task in order, with
/// "null" for an empty priority or due date and the due date in decimal milliseconds. The text is read
/// as UTF-16 code units, so the page computing the same string gets the same number. Only meant to
/// notice a change; equal fingerprints do not prove equal lists.
std::int32_t tasksFingerprint(const TaskList& tasks);

} // namespace nubo
