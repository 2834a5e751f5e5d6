#include "base/json.h"
#include "bench/flat_list.h"
#include "core/task_json.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

// A room's snapshot: what every client sends and the server reads back most.
void parseSnapshot(benchmark::State& state) {
    std::string text = R"({"type":"snapshot","seq":1,"tasks":)" +
                       taskListToJsonText(flatBenchList(static_cast<int>(state.range(0)), Status::Todo)) +
                       "}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseJson(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseSnapshot)->Arg(2'000)->Unit(benchmark::kMillisecond);

// The largest body a request may carry as one object of distinct names: what a hostile client sends to
// routes that parse before any sign-in.
void parseManyNames(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += "}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseJson(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseManyNames)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nubo
