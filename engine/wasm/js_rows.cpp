#include "wasm/js_rows.h"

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

namespace {

val optionalText(const std::optional<std::string>& text) {
    return text ? val(*text) : val::null();
}

val optionalTime(const std::optional<TimeMs>& time) {
    return time ? val(static_cast<double>(*time)) : val::null();
}

} // namespace

val taskToJs(const Task& task, double key) {
    val tags = val::array();
    for (std::size_t i = 0; i < task.tags.size(); ++i) {
        tags.set(i, task.tags[i]);
    }
    val row = val::object();
    row.set("key", key);
    row.set("id", task.id);
    row.set("title", task.title);
    row.set("status", std::string(statusName(task.status)));
    row.set("depth", task.depth);
    row.set("pos", task.pos);
    row.set("parentId", optionalText(task.parentId));
    row.set("notes", optionalText(task.notes));
    row.set("tags", tags);
    row.set("priority", task.priority ? val(std::string(priorityName(*task.priority))) : val::null());
    row.set("dueDate", optionalTime(task.dueDate));
    row.set("assignee", optionalText(task.assignee));
    row.set("createdAt", static_cast<double>(task.createdAt));
    row.set("updatedAt", static_cast<double>(task.updatedAt));
    if (task.statusChangedAt) {
        row.set("statusChangedAt", static_cast<double>(*task.statusChangedAt));
    }
    return row;
}

val rowToJs(const TaskList& list, int index, RecordKeys& keys) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return val::null();
    }
    const TaskPtr& task = list[static_cast<std::size_t>(index)];
    return taskToJs(*task, keys.keyOf(task));
}

} // namespace nubo
