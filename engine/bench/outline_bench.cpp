// Export and import of a large bucket in each format, and a pasted outline of 1,000 lines.

#include "flat_list.h"
#include "native/native_host.h"
#include "outline/outline.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

/// A bucket with nesting: blocks of one top-level task, three children and two grandchildren each, a
/// note on every tenth task.
TaskList nestedList(int count) {
    TaskList flat = flatBenchList(count);
    TaskList list;
    list.reserve(flat.size());
    // The six-step cycle gives one top-level task, a child, two grandchildren and two more
    // children. Depth never rises by more than one, so parents[depth - 1] always holds the latest
    // task one level up.
    static const int DEPTHS[] = {0, 1, 2, 2, 1, 1};
    // parents[d] holds the id of the most recent task at depth d.
    std::vector<std::string> parents(3);
    for (int i = 0; i < count; ++i) {
        Task task = *flat[static_cast<std::size_t>(i)];
        task.depth = DEPTHS[i % 6];
        task.parentId =
            task.depth == 0 ? std::nullopt : std::optional(parents[static_cast<std::size_t>(task.depth - 1)]);
        // Set after the parent is read, so this task becomes the parent of the deeper tasks that
        // follow.
        parents[static_cast<std::size_t>(task.depth)] = task.id;
        if (i % 10 == 0) {
            task.notes = "<p>Remember <strong>this</strong> &amp; that</p>";
        }
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

// Caps far above what the 100,000-task bucket needs, so each import is timed on the whole text.
OutlineLimits benchLimits() {
    OutlineLimits limits;
    limits.maxBytes = 1u << 30;
    limits.maxItems = 1'000'000;
    return limits;
}

// Markdown and Text both go through writeMarkdown; the return after the switch covers a value
// outside the enum.
std::string exported(OutlineFormat format, const TaskList& tasks, const Calendar& calendar) {
    switch (format) {
    case OutlineFormat::Opml:
        return writeOpml("Bench", tasks, calendar);
    case OutlineFormat::Markdown:
    case OutlineFormat::Text:
        return writeMarkdown(tasks);
    case OutlineFormat::Json:
        return taskListToJsonText(tasks);
    }
    return {};
}

void exportBucket(benchmark::State& state) {
    // range(1) carries the format as an integer, from the constants below, and range(0) the task
    // count.
    auto format = static_cast<OutlineFormat>(state.range(1));
    LocalCalendar calendar;
    TaskList tasks = nestedList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(exported(format, tasks, calendar));
    }
    state.SetLabel(std::string(outlineFormatName(format)));
}

void importBucket(benchmark::State& state) {
    auto format = static_cast<OutlineFormat>(state.range(1));
    LocalCalendar calendar;
    SystemIdSource ids;
    // The text is made once before timing, so each iteration times only reading the outline and
    // turning it into tasks.
    std::string text = exported(format, nestedList(static_cast<int>(state.range(0))), calendar);
    // A fixed instant, so date words resolve the same on every run.
    DateContext today{1'741'600'800'000, &calendar};
    for (auto _ : state) {
        auto read = readOutline(text, format, benchLimits());
        benchmark::DoNotOptimize(outlineToTasks(*read.value, {}, today, ids));
    }
    state.SetLabel(std::string(outlineFormatName(format)));
}

// A thousand lines indented 0, 2, 4 and 6 spaces in turn, each with a tag and a date word; the
// format is detected from the text and no limits are passed.
void pasteThousandLines(benchmark::State& state) {
    LocalCalendar calendar;
    SystemIdSource ids;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text.append(static_cast<std::size_t>(2 * (i % 4)), ' ');
        text += "Pasted line " + std::to_string(i) + " #ops /tmr\n";
    }
    DateContext today{1'741'600'800'000, &calendar};
    for (auto _ : state) {
        auto read = readOutline(text, detectOutlineFormat(text));
        benchmark::DoNotOptimize(outlineToTasks(*read.value, {}, today, ids));
    }
}

// The formats as int64 values, since benchmark arguments are integers.
constexpr int64_t OPML = static_cast<int64_t>(OutlineFormat::Opml);
constexpr int64_t MARKDOWN = static_cast<int64_t>(OutlineFormat::Markdown);
constexpr int64_t JSON = static_cast<int64_t>(OutlineFormat::Json);

// Each format at 100,000 tasks, for export and import alike.
BENCHMARK(exportBucket)
    ->Args({100'000, OPML})
    ->Args({100'000, MARKDOWN})
    ->Args({100'000, JSON})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(importBucket)
    ->Args({100'000, OPML})
    ->Args({100'000, MARKDOWN})
    ->Args({100'000, JSON})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pasteThousandLines)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nubo
