#pragma once

// Lets other bindings read the list a page-side TaskListHandle holds, without copying it through JSON.

#include "core/task.h"

#include <emscripten/val.h>

namespace nubo {

/// The list held by `handle` when it is a TaskListHandle, else null.
TaskListPtr taskListOfHandle(const emscripten::val& handle);

} // namespace nubo
