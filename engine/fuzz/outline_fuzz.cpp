// Any file offered for import or paste, read as each format: an outline or a reason, never a crash, and
// an outline always within the limits and with the nesting every later step relies on.
#include "fuzz_input.h"
#include "outline/outline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits, so the fuzzer reaches the refusals as well as the readers.
    const nubo::OutlineLimits limits{64 * 1024, 12, 200};
    std::string_view text = nubo::fuzz::text(data, size);
    for (auto format : {nubo::OutlineFormat::Opml, nubo::OutlineFormat::Markdown, nubo::OutlineFormat::Text,
                        nubo::OutlineFormat::Json}) {
        auto read = nubo::readOutline(text, format, limits);
        if (!read) {
            NUBO_FUZZ_CHECK(!read.error.empty());
            continue;
        }
        const auto& items = *read.value;
        NUBO_FUZZ_CHECK(items.size() <= limits.maxItems);
        int previous = -1;
        for (const auto& item : items) {
            NUBO_FUZZ_CHECK(item.depth >= 0 && item.depth <= previous + 1 && item.depth < limits.maxLevels);
            previous = item.depth;
        }
    }
    nubo::detectOutlineFormat(text);
    return 0;
}
