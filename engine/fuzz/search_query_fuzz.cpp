// Any text as a command-bar query: parsed without a crash, whatever its bytes.
#include "fuzz_input.h"
#include "search/search_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = nubo::fuzz::text(data, size);
    nubo::ParsedQuery query = nubo::parseQuery(text);
    NUBO_FUZZ_CHECK(query.freeText.size() <= text.size());
    return 0;
}
