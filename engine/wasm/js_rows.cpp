#include "wasm/js_rows.h"

#include "core/task_json.h"

#include <algorithm>
#include <vector>

namespace nubo {

using emscripten::val;

double RecordKeys::keyOf(const TaskPtr& task) {
    auto [it, inserted] = entries_.try_emplace(task.get());
    // A live entry is the same record: the weak reference keeps a record made by make_shared from giving
    // its memory to another while the entry exists. An expired one belonged to an earlier record.
    if (inserted || it->second.record.expired()) {
        it->second.record = task;
        it->second.key = nextKey_++;
    }
    double key = it->second.key;
    if (entries_.size() >= sweepAt_) {
        sweep();
    }
    return key;
}

void RecordKeys::sweep() {
    // Entries of dropped records hold their memory; clearing them now and then keeps that bounded by the
    // rows the page has read since.
    std::erase_if(entries_, [](const auto& entry) { return entry.second.record.expired(); });
    sweepAt_ = std::max<std::size_t>(1024, entries_.size() * 2);
}

val taskToJs(const Task& task, double key) {
    // Through the task's JSON text, so a row has exactly the form the task takes on the wire and in
    // storage, and crossing the boundary is one call rather than one per member.
    std::string text;
    text.reserve(320);
    appendTaskJson(text, task);
    text.pop_back();
    text += ",\"key\":";
    Json(key).dumpTo(text);
    text.push_back('}');
    static const val parse = val::global("JSON")["parse"];
    return parse(text);
}

val rowToJs(const TaskList& list, int index, RecordKeys& keys) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return val::null();
    }
    const TaskPtr& task = list[static_cast<std::size_t>(index)];
    return taskToJs(*task, keys.keyOf(task));
}

val rowKeysToJs(const TaskList& list, RecordKeys& keys) {
    std::vector<double> all;
    all.reserve(list.size());
    for (const auto& task : list) {
        all.push_back(keys.keyOf(task));
    }
    // The view points into the module's memory; copying it gives the page an array of its own.
    val view(emscripten::typed_memory_view(all.size(), all.data()));
    return val::global("Float64Array").new_(view);
}

val rowDepthsToJs(const TaskList& list) {
    std::vector<std::int32_t> all;
    all.reserve(list.size());
    for (const auto& task : list) {
        all.push_back(static_cast<std::int32_t>(task->depth));
    }
    val view(emscripten::typed_memory_view(all.size(), all.data()));
    return val::global("Int32Array").new_(view);
}

} // namespace nubo
