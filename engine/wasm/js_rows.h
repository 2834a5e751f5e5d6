#pragma once

// Task records as the page reads them: one plain JavaScript object per row, built only when asked for,
// with a key that names the record itself. Records are immutable, so a page that caches row objects by
// key (and memoised rows that compare them) redraws exactly the rows whose records changed.

#include "core/task.h"

#include <cstdint>
#include <emscripten/val.h>
#include <memory>
#include <unordered_map>

namespace nubo {

/// Hands out a number per record that stays the same while the record lives and is never given to
/// another record, even one that later occupies the same memory.
class RecordKeys {
public:
    double keyOf(const TaskPtr& task);

private:
    struct Entry {
        std::weak_ptr<const Task> record;
        double key = 0;
    };
    void sweep();

    std::unordered_map<const Task*, Entry> entries_;
    double nextKey_ = 1;
    std::size_t sweepAt_ = 1024;
};

/// The task as a plain object with the record's field names (null for empty values; statusChangedAt left
/// out while absent) and `key`.
emscripten::val taskToJs(const Task& task, double key);

/// Row `index` of `list` as taskToJs gives it, or null when there is no such row.
emscripten::val rowToJs(const TaskList& list, int index, RecordKeys& keys);

/// The keys of every row of `list`, in order, as one Float64Array: one crossing for the whole list when
/// the page checks which rows it must read again.
emscripten::val rowKeysToJs(const TaskList& list, RecordKeys& keys);

/// The depth of every row of `list`, in order, as one Int32Array: what the page needs of the rows it does
/// not draw (the tree's connectors), without building an object per row.
emscripten::val rowDepthsToJs(const TaskList& list);

} // namespace nubo
