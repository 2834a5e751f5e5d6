// Any query string or form body: read into pairs without a crash; decoding never grows the text.
#include "base/url_text.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = nubo::fuzz::text(data, size);
    auto decoded = nubo::percentDecode(text, true);
    NUBO_FUZZ_CHECK(!decoded || decoded->size() <= text.size());
    std::size_t bytes = 0;
    for (const auto& [name, value] : nubo::parseFormEncoded(text)) {
        bytes += name.size() + value.size();
    }
    NUBO_FUZZ_CHECK(bytes <= text.size());
    return 0;
}
