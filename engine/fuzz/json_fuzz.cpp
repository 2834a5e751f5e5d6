// Any text: the parser answers a value or an error, and a value written out reads back as itself.
#include "base/json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = nubo::fuzz::text(data, size);
    auto parsed = nubo::parseJson(input);
    NUBO_FUZZ_CHECK(parsed || !parsed.error.empty());
    if (parsed) {
        std::string written = parsed.value->dump();
        auto again = nubo::parseJson(written);
        NUBO_FUZZ_CHECK(again);
        NUBO_FUZZ_CHECK(again.value->dump() == written);
    }
    std::size_t elements = 0;
    auto array = nubo::parseJsonArray(input, [&elements](nubo::Json&, std::size_t index) {
        NUBO_FUZZ_CHECK(index == elements);
        ++elements;
        return true;
    });
    // Read element by element or whole, a text is JSON or not alike.
    NUBO_FUZZ_CHECK(!array.isArray || array.error.empty() == static_cast<bool>(parsed));
    return 0;
}
