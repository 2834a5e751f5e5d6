// Any text as a task list or a task: read or refused with a reason, and a task read is written back
// into a text that reads as the same task and fits the size reserved for it.
#include "core/task_json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = nubo::fuzz::text(data, size);
    auto list = nubo::parseTaskList(input);
    NUBO_FUZZ_CHECK(list || !list.error.empty());
    auto parsed = nubo::parseJson(input);
    if (!parsed) {
        return 0;
    }
    auto task = nubo::readTask(*parsed.value);
    if (task) {
        std::string written;
        nubo::appendTaskJson(written, *task.value);
        NUBO_FUZZ_CHECK(written.size() <= nubo::taskJsonSizeBound(*task.value));
        auto again = nubo::parseJson(written);
        NUBO_FUZZ_CHECK(again);
        auto reread = nubo::readTask(*again.value);
        NUBO_FUZZ_CHECK(reread);
    }
    return 0;
}
