#pragma once

// Lets other bindings read the list a page-side TaskListHandle or the page's TaskStoreHandle holds,
// without copying it through JSON.

#include "core/task.h"

#include <emscripten/val.h>

namespace nubo {

/// The list held by `handle` when it is a TaskListHandle or a TaskStoreHandle, else null.
TaskListPtr taskListOfHandle(const emscripten::val& handle);

/// The open bucket's list when `handle` is a TaskStoreHandle, else null.
TaskListPtr taskListOfStoreHandle(const emscripten::val& handle);

} // namespace nubo
