// Outlines as the page sees them before anything is written: what a pasted or imported text would become
// (how many tasks, how deep, the longest title), read by the same readers the server's import uses, so
// the preview and the page's limits agree with what the server will do.

#include "outline/outline.h"
#include "wasm/js_text.h"
#include "wasm/page_host.h"

#include <algorithm>
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <string>
#include <vector>

namespace {

using emscripten::val;
using nubo::textOf;

/// Ids for tasks that are only counted and thrown away: unique, and cheaper than the page's random source.
class CountingIds final : public nubo::IdSource {
public:
    std::string uuidV4() override { return std::to_string(++count_); }

private:
    unsigned long count_ = 0;
};

/// True when a pasted text holds more than one line, so it is an outline and not a title.
bool isOutlineText(const val& text) {
    return nubo::isMultiLineText(textOf(text));
}

/// Reads `text` as an outline in `formatName` ("opml", "markdown", "text", "json"; empty: the format a
/// paste would be taken as). Answers {error} or {format, count, levels, longestTitleBytes}, where
/// levels[d] counts the tasks d levels below the outline's top.
val outlineSummary(const val& input, const std::string& formatName) {
    val result = val::object();
    const std::string text = textOf(input);
    auto format = formatName.empty() ? std::optional(nubo::detectOutlineFormat(text))
                                     : nubo::parseOutlineFormat(formatName);
    if (!format) {
        result.set("error", "unknown format \"" + formatName + "\"");
        return result;
    }
    auto read = nubo::readOutline(text, *format);
    if (!read) {
        result.set("error", read.error);
        return result;
    }
    // The tasks the items become, so token attributes folded into a title count towards its length.
    nubo::TaskList tasks = nubo::outlineToTasks(
        *read.value, {}, nubo::DateContext{nubo::pageClock().now(), &nubo::pageCalendar()},
        nubo::pageIdSource());
    std::vector<int> levels;
    std::size_t longest = 0;
    for (const auto& task : tasks) {
        auto depth = static_cast<std::size_t>(std::max(task->depth, 0));
        if (levels.size() <= depth) {
            levels.resize(depth + 1, 0);
        }
        ++levels[depth];
        longest = std::max(longest, task->title.size());
    }
    val counts = val::array();
    for (int count : levels) {
        counts.call<void>("push", count);
    }
    result.set("format", std::string(nubo::outlineFormatName(*format)));
    result.set("count", static_cast<double>(tasks.size()));
    result.set("levels", counts);
    result.set("longestTitleBytes", static_cast<double>(longest));
    return result;
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_outline) {
    emscripten::function("isOutlineText", &isOutlineText);
    emscripten::function("outlineSummary", &outlineSummary);
}
