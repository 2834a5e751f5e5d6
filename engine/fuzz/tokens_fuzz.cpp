// Any line through the token grammar and its normalisation: read without a crash, whatever its bytes.
#include "core/tokens.h"
#include "fuzz_input.h"
#include "native/native_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nubo::LocalCalendar calendar;
    // A fixed "now", so a failing input fails again: Monday 10 March 2025.
    const nubo::DateContext today{1741600800000, &calendar};
    std::string_view line = nubo::fuzz::text(data, size);
    nubo::ParsedLine parsed = nubo::parseLine(line, today);
    nubo::ParsedLine normalised = nubo::parseLine(nubo::normalizeLine(line, today), today);
    // Only relative dates change in a normalised line.
    NUBO_FUZZ_CHECK(normalised.priority == parsed.priority);
    return 0;
}
