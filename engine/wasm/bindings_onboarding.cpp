// The tutorial list that seeds a new user's first bucket, as JSON text for the bucket registry to send.

#include "core/task_json.h"
#include "core/tree.h"
#include "wasm/page_host.h"

#include <emscripten/bind.h>

namespace {

std::string makeOnboardingTasksJson() {
    nubo::OpContext context{nubo::pageClock().now(), &nubo::pageIdSource()};
    return nubo::taskListToJsonText(nubo::makeOnboardingTasks(context));
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_onboarding) {
    emscripten::function("makeOnboardingTasksJson", &makeOnboardingTasksJson);
}
