// The names the engine gives its enumerations, as lists, so the page's typed view of them can be held
// against the module itself rather than copied by hand and left to drift.

#include "core/task.h"
#include "core/tree.h"
#include "store/cue.h"
#include "store/task_store.h"
#include "sync/party_adapter.h"
#include "sync/room_outbox.h"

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
    val done = val::array();
    for (int i = 0; i < nubo::STATUS_COUNT; ++i) {
        if (nubo::isDone(nubo::Status(i))) {
            done.call<void>("push", std::string(nubo::statusName(nubo::Status(i))));
        }
    }
    names.set("doneStatuses", done);
    names.set("priorities",
              namesOf(nubo::PRIORITY_COUNT, [](int i) { return nubo::priorityName(nubo::Priority(i)); }));
    names.set("storeActions", namesOf(nubo::LIST_OP_COUNT + nubo::STORE_STEP_COUNT, [](int i) {
                  return i < nubo::LIST_OP_COUNT
                             ? nubo::storeActionName(nubo::ListOp(i))
                             : nubo::storeActionName(nubo::StoreStep(i - nubo::LIST_OP_COUNT));
              }));
    // The page reads a bucket's device copy before the module is loaded, so it keeps these keys itself.
    const std::string bucket = "<bucket>";
    val deviceKeys = val::object();
    deviceKeys.set("taskCopy", nubo::taskCacheKey(bucket));
    deviceKeys.set("outbox", nubo::outboxKey(bucket));
    deviceKeys.set("settled", nubo::settledKey(bucket));
    names.set("deviceKeys", deviceKeys);
    names.set("cues", namesOf(nubo::CUE_COUNT, [](int i) { return nubo::cueName(nubo::Cue(i)); }));
    return names;
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_engine_names) {
    emscripten::function("engineNames", &engineNames);
}
