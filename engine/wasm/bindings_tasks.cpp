// A task list held in the engine for the page. The page reads the rows it draws by index and sends list
// operations in; the whole list crosses the boundary only as JSON, when it is stored or sent.

#include "core/task_json.h"
#include "core/tree.h"
#include "wasm/js_rows.h"
#include "wasm/page_host.h"
#include "wasm/task_list_access.h"

#include <cmath>
#include <emscripten/bind.h>
#include <emscripten/val.h>

namespace {

using emscripten::val;

class TaskListHandle {
public:
    TaskListHandle() : list_(nubo::makeList({})) {}

    /// Replaces the list with the tasks of a JSON text (normalised as read from storage). Answers null, or
    /// the error text with the list left as it was.
    val load(const std::string& text) {
        auto read = nubo::parseTaskList(text);
        if (!read) {
            return val(read.error);
        }
        replace(nubo::makeList(std::move(*read.value)));
        return val::null();
    }

    int size() const { return static_cast<int>(list_->size()); }

    /// Changes whenever the list does, for the page to tell whether it must draw again.
    double version() const { return version_; }

    val row(int index) { return nubo::rowToJs(*list_, index, keys_); }

    /// The key of row `index` alone, so the page can check its cached row objects cheaply; null when
    /// there is no such row.
    val rowKey(int index) {
        if (index < 0 || index >= size()) {
            return val::null();
        }
        return val(keys_.keyOf((*list_)[static_cast<std::size_t>(index)]));
    }

    /// Every row's key in order, as a Float64Array.
    val rowKeys() { return nubo::rowKeysToJs(*list_, keys_); }
    val rowDepths() { return nubo::rowDepthsToJs(*list_); }

    /// The row of the task with `id`, or -1.
    int indexOf(const std::string& id) const {
        for (std::size_t i = 0; i < list_->size(); ++i) {
            if ((*list_)[i]->id == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    /// Runs a list operation by its name at the page's current time.
    val runOp(const std::string& name, int index) {
        return runOpAt(name, index, static_cast<double>(nubo::pageClock().now()));
    }

    /// Runs a list operation as of `now`. Answers {changed, focus}; no change leaves the list and focus as
    /// they were. An unknown name also carries `error`.
    val runOpAt(const std::string& name, int index, double now) {
        val result = val::object();
        auto op = nubo::parseListOp(name);
        if (!op || !std::isfinite(now)) {
            result.set("changed", false);
            result.set("focus", index);
            result.set("error", op ? "now is not a time" : "unknown list operation \"" + name + "\"");
            return result;
        }
        nubo::OpContext context{static_cast<nubo::TimeMs>(std::floor(now)), &nubo::pageIdSource()};
        nubo::OpOutcome outcome = nubo::runListOp(*op, *list_, index, context);
        result.set("changed", outcome.has_value());
        if (!outcome) {
            result.set("focus", index);
            return result;
        }
        result.set("focus", outcome->focus);
        replace(std::move(outcome->list));
        return result;
    }

    std::string toJson() const { return nubo::taskListToJsonText(*list_); }

    const nubo::TaskListPtr& list() const { return list_; }

private:
    void replace(nubo::TaskListPtr list) {
        list_ = std::move(list);
        ++version_;
    }

    nubo::TaskListPtr list_;
    nubo::RecordKeys keys_;
    double version_ = 0;
};

} // namespace

nubo::TaskListPtr nubo::taskListOfHandle(const emscripten::val& handle) {
    if (!handle.instanceof (emscripten::val::module_property("TaskListHandle"))) {
        return nubo::taskListOfStoreHandle(handle);
    }
    return handle.as<const TaskListHandle*>(emscripten::allow_raw_pointers())->list();
}

EMSCRIPTEN_BINDINGS(nubo_tasks) {
    emscripten::class_<TaskListHandle>("TaskListHandle")
        .constructor<>()
        .function("load", &TaskListHandle::load)
        .function("size", &TaskListHandle::size)
        .function("version", &TaskListHandle::version)
        .function("row", &TaskListHandle::row)
        .function("rowKey", &TaskListHandle::rowKey)
        .function("rowKeys", &TaskListHandle::rowKeys)
        .function("rowDepths", &TaskListHandle::rowDepths)
        .function("indexOf", &TaskListHandle::indexOf)
        .function("runOp", &TaskListHandle::runOp)
        .function("runOpAt", &TaskListHandle::runOpAt)
        .function("toJson", &TaskListHandle::toJson);
}
