/*
 * Times building and patching the search index, fuzzy, one-letter and filter-only searches, the
 * next and inbox summaries, next-task ranking and the list fingerprint, all over one 10,000-task
 * corpus built on first use and shared by every benchmark. Benchmarks that read dates pin the
 * process time zone to UTC before building their calendar, so the corpus's UTC-midnight due dates
 * land on the intended days.
 */
#include "native/native_host.h"
#include "search/next_ranking.h"
#include "search/search.h"
#include "search/suggestions.h"
#include "search/tasks_fingerprint.h"
#include "search_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace nubo {
namespace {

constexpr std::size_t CORPUS_SIZE = 10'000;

// A function-local static: the corpus is built once and every benchmark passes the same list
// pointer.
const TaskListPtr& corpus() {
    static const TaskListPtr tasks = bench::makeCorpus(CORPUS_SIZE);
    return tasks;
}

// The zone is set before the static calendar is first built; later calls set it again and reuse
// that calendar.
DateContext benchToday() {
    // The corpus's dates are UTC midnights.
    setenv("TZ", "UTC", 1);
    tzset();
    static const LocalCalendar calendar;
    return {1'741'600'800'000, &calendar}; // 10 March 2025
}

void BM_SearchIndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        SearchIndex index;
        index.rebuild(corpus());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond);

void BM_SearchIndexPatchOneTask(benchmark::State& state) {
    // The index is built once here and then fed the edited list and the original in turn, each
    // differing from the last by one retitled task.
    SearchIndex index;
    index.update(corpus());
    TaskList edited = *corpus();
    Task changed = *edited[CORPUS_SIZE / 2];
    changed.title = "Rewrite the search benchmark #perf";
    // lists[0] is a fresh copy that nothing else holds yet, so writing through the const cast
    // changes only that copy.
    auto lists = std::array{makeList(edited), corpus()};
    (*std::const_pointer_cast<TaskList>(lists[0]))[CORPUS_SIZE / 2] = makeTask(changed);
    std::size_t turn = 0;
    for (auto _ : state) {
        // turn++ % 2 alternates 0, 1, 0, 1.
        index.update(lists[turn++ % 2]);
    }
    // The first update is the only rebuild allowed; a higher count means some update rebuilt
    // instead of patching.
    if (index.rebuildCount() != 1) {
        state.SkipWithError("the index rebuilt instead of patching");
    }
}
BENCHMARK(BM_SearchIndexPatchOneTask)->Unit(benchmark::kMicrosecond);

void BM_SearchFuzzyTwoWords(benchmark::State& state) {
    const DateContext today = benchToday();
    SearchIndex index;
    index.update(corpus());
    // range(0) picks the query; the DenseRange below runs one benchmark per entry of
    // FUZZY_QUERIES.
    const std::string_view query = bench::FUZZY_QUERIES[static_cast<std::size_t>(state.range(0))];
    std::size_t found = 0;
    for (auto _ : state) {
        SearchResult result = search(index, corpus(), query, today);
        found = result.totalCount;
        benchmark::DoNotOptimize(result);
    }
    // The label reports the match count from the last iteration.
    state.SetLabel(std::string(query) + ": " + std::to_string(found) + " matches");
}
BENCHMARK(BM_SearchFuzzyTwoWords)
    ->DenseRange(0, bench::FUZZY_QUERIES.size() - 1)
    ->Unit(benchmark::kMicrosecond);

void BM_SearchOneLetterPrefix(benchmark::State& state) {
    const DateContext today = benchToday();
    SearchIndex index;
    index.update(corpus());
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(index, corpus(), "s", today));
    }
}
BENCHMARK(BM_SearchOneLetterPrefix)->Unit(benchmark::kMicrosecond);

void BM_SearchFiltersOnly(benchmark::State& state) {
    const DateContext today = benchToday();
    // The index is left empty here, unlike the other searches; the query holds only a tag, a
    // priority and a date token.
    SearchIndex index;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(index, corpus(), "#ui !high /fri", today));
    }
}
BENCHMARK(BM_SearchFiltersOnly)->Unit(benchmark::kMicrosecond);

void BM_NextAndInboxSummaries(benchmark::State& state) {
    const DateContext today = benchToday();
    for (auto _ : state) {
        // Both summaries in one iteration, over the whole corpus.
        benchmark::DoNotOptimize(nextSummary(*corpus(), today));
        benchmark::DoNotOptimize(inboxSummary(*corpus(), {}, today));
    }
}
BENCHMARK(BM_NextAndInboxSummaries)->Unit(benchmark::kMicrosecond);

void BM_RankNextTasks(benchmark::State& state) {
    const DateContext today = benchToday();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rankNextTasks(*corpus(), today));
    }
}
BENCHMARK(BM_RankNextTasks)->Unit(benchmark::kMicrosecond);

void BM_TasksFingerprint(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tasksFingerprint(*corpus()));
    }
}
BENCHMARK(BM_TasksFingerprint)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nubo
