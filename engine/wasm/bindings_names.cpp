// The names the engine gives its enumerations, as lists, so the page's typed view of them can be held
// against the module itself rather than copied by hand and left to drift.

#include "core/task.h"
#include "core/tree.h"
#include "store/cue.h"
#include "store/task_store.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

namespace {

using emscripten::val;

template <typename Name> val namesOf(int count, Name name) {
    val list = val::array();
    for (int i = 0; i < count; ++i) {
        list.call<void>("push", std::string(name(i)));
    }
    return list;
}

val engineNames() {
    val names = val::object();
    names.set("statuses",
              namesOf(nubo::STATUS_COUNT, [](int i) { return nubo::statusName(nubo::Status(i)); }));
    names.set("priorities",
              namesOf(nubo::PRIORITY_COUNT, [](int i) { return nubo::priorityName(nubo::Priority(i)); }));
    names.set("storeActions", namesOf(nubo::LIST_OP_COUNT + nubo::STORE_STEP_COUNT, [](int i) {
                  return i < nubo::LIST_OP_COUNT
                             ? nubo::storeActionName(nubo::ListOp(i))
                             : nubo::storeActionName(nubo::StoreStep(i - nubo::LIST_OP_COUNT));
              }));
    names.set("cues", namesOf(nubo::CUE_COUNT, [](int i) { return nubo::cueName(nubo::Cue(i)); }));
    return names;
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_engine_names) {
    emscripten::function("engineNames", &engineNames);
}
