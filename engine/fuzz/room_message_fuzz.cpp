// Any text as a room message, with unknown operations refused and skipped, and its changes as a change
// set: read or refused with a reason, never a crash.
#include "fuzz_input.h"
#include "sync/changes.h"
#include "sync/room_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = nubo::fuzz::text(data, size);
    for (auto unknown : {nubo::UnknownOps::Reject, nubo::UnknownOps::Skip}) {
        auto message = nubo::parseRoomMessage(input, unknown);
        NUBO_FUZZ_CHECK(message || !message.error.empty());
    }
    auto parsed = nubo::parseJson(input);
    if (!parsed) {
        return 0;
    }
    const nubo::Json* changes = parsed.value->find("changes");
    auto changeSet = nubo::readChangeSet(changes ? *changes : *parsed.value, nubo::UnknownOps::Reject);
    NUBO_FUZZ_CHECK(changeSet || !changeSet.error.empty());
    if (changeSet) {
        // What was read writes out as JSON that reads back.
        NUBO_FUZZ_CHECK(
            nubo::readChangeSet(nubo::changeSetToJson(*changeSet.value), nubo::UnknownOps::Reject));
    }
    auto fields = nubo::readTaskFields(*parsed.value);
    NUBO_FUZZ_CHECK(fields || !fields.error.empty());
    return 0;
}
