#include "core/tokens.h"
#include "native/native_host.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr const char* TYPICAL_LINE = "Fix login #UI #ui !H @Maya /tmr";
constexpr nubo::TimeMs MONDAY_MORNING = 1'741'600'800'000; // 10 March 2025, 10:00 UTC

// A named zone with daylight saving, as on a user's machine; libc caches it after the first call.
struct BerlinTime {
    BerlinTime() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};

const nubo::DateContext& today() {
    static BerlinTime zone;
    static nubo::LocalCalendar calendar;
    static nubo::DateContext context{MONDAY_MORNING, &calendar};
    return context;
}

// What committing a row costs: the fields from the line, then the stored title.
void BM_ParseAndNormalize(benchmark::State& state) {
    const nubo::DateContext& context = today();
    for (auto _ : state) {
        nubo::ParsedLine parsed = nubo::parseLine(TYPICAL_LINE, context);
        std::string title = nubo::normalizeLine(TYPICAL_LINE, context);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(title);
    }
}
BENCHMARK(BM_ParseAndNormalize);

// A line with no date word: the scanning alone, without calendar work.
void BM_ParseAndNormalizeNoDate(benchmark::State& state) {
    const nubo::DateContext& context = today();
    const char* line = "Fix login #UI #ui !H @Maya and the signup page";
    for (auto _ : state) {
        nubo::ParsedLine parsed = nubo::parseLine(line, context);
        std::string title = nubo::normalizeLine(line, context);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(title);
    }
}
BENCHMARK(BM_ParseAndNormalizeNoDate);

// What drawing a row costs: the stored (normalised) title cut into styled pieces with its due label.
void BM_SplitTitle(benchmark::State& state) {
    const nubo::DateContext& context = today();
    std::string title = nubo::normalizeLine(TYPICAL_LINE, context);
    for (auto _ : state) {
        std::vector<nubo::TitlePiece> pieces = nubo::splitTitle(title, nubo::Status::Todo, context);
        benchmark::DoNotOptimize(pieces);
    }
}
BENCHMARK(BM_SplitTitle);

} // namespace
