// The token grammar as the page calls it. Each call reads "now" from the page's clock; the *At variants
// take it explicitly so tests can pin the day.

#include "core/tokens.h"
#include "wasm/page_host.h"

#include <cmath>
#include <emscripten/bind.h>
#include <emscripten/val.h>

namespace {

using emscripten::val;
using nubo::TimeMs;

// Pairs the given instant with the page's calendar; `now` is cast straight to TimeMs here, without
// passing through asTime.
nubo::DateContext at(double now) {
    return {static_cast<TimeMs>(now), &nubo::pageCalendar()};
}

double pageNow() {
    return static_cast<double>(nubo::pageClock().now());
}

// JavaScript hands over any number; only whole, finite ones inside Date's range are times.
std::optional<TimeMs> asTime(double time) {
    // Date's limit in milliseconds: 8.64e15 ms is 100,000,000 days either side of the epoch, so
    // larger magnitudes, NaN and infinities answer nullopt.
    constexpr double LIMIT = 8.64e15;
    if (!std::isfinite(time) || std::fabs(time) > LIMIT) {
        return std::nullopt;
    }
    // Floor, not truncation, so fractions round to the earlier millisecond: 1.9 gives 1, and -0.5
    // gives -1.
    return static_cast<TimeMs>(std::floor(time));
}

// Answers {tags, priority, dueDate, assignee}. Absent values are set to null rather than left out,
// so the page always finds all four keys.
val parseLineAt(const std::string& line, double now) {
    nubo::ParsedLine parsed = nubo::parseLine(line, at(now));
    val tags = val::array();
    for (const std::string& tag : parsed.tags) {
        tags.call<void>("push", tag);
    }
    val result = val::object();
    result.set("tags", tags);
    result.set("priority",
               parsed.priority ? val(std::string(nubo::priorityName(*parsed.priority))) : val::null());
    // The due date crosses as a plain number of milliseconds, the same form the *At functions take
    // back.
    result.set("dueDate", parsed.dueDate ? val(static_cast<double>(*parsed.dueDate)) : val::null());
    result.set("assignee", parsed.assignee ? val(*parsed.assignee) : val::null());
    return result;
}

// Each *Now wrapper reads the page clock once and defers to its *At twin, so both variants share
// one code path.
val parseLineNow(const std::string& line) {
    return parseLineAt(line, pageNow());
}

std::string normalizeLineAt(const std::string& line, double now) {
    return nubo::normalizeLine(line, at(now));
}

std::string normalizeLineNow(const std::string& line) {
    return normalizeLineAt(line, pageNow());
}

val resolveDateAt(const std::string& word, double now) {
    auto date = nubo::resolveDate(word, at(now));
    return date ? val(static_cast<double>(*date)) : val::null();
}

val resolveDateNow(const std::string& word) {
    return resolveDateAt(word, pageNow());
}

// A date that asTime rejects formats as the empty string instead of failing the call.
std::string formatDate(double date) {
    auto time = asTime(date);
    return time ? nubo::formatDate(*time, nubo::pageCalendar()) : std::string();
}

std::string dueLabelAt(double dueDate, double now) {
    auto time = asTime(dueDate);
    return time ? nubo::dueLabel(*time, at(now)) : std::string();
}

std::string dueLabelNow(double dueDate) {
    return dueLabelAt(dueDate, pageNow());
}

// A due date that is not a valid time is never overdue.
bool isOverdueAt(double dueDate, double now) {
    auto time = asTime(dueDate);
    return time && nubo::isOverdue(*time, at(now));
}

bool isOverdueNow(double dueDate) {
    return isOverdueAt(dueDate, pageNow());
}

// Answers the pieces in splitTitle's order as an array of {text, styleClass}.
val splitTitleAt(const std::string& title, const std::string& status, double now) {
    // An unknown status draws like an open task rather than failing the row.
    nubo::Status parsedStatus = nubo::parseStatus(status).value_or(nubo::Status::Draft);
    val pieces = val::array();
    for (const nubo::TitlePiece& piece : nubo::splitTitle(title, parsedStatus, at(now))) {
        val item = val::object();
        item.set("text", piece.text);
        item.set("styleClass", piece.styleClass);
        pieces.call<void>("push", item);
    }
    return pieces;
}

val splitTitleNow(const std::string& title, const std::string& status) {
    return splitTitleAt(title, status, pageNow());
}

} // namespace

// Each plain name is bound to the page-clock variant and each *At name to the explicit one.
EMSCRIPTEN_BINDINGS(nubo_tokens) {
    using emscripten::function;
    function("parseLine", &parseLineNow);
    function("parseLineAt", &parseLineAt);
    function("normalizeLine", &normalizeLineNow);
    function("normalizeLineAt", &normalizeLineAt);
    function("resolveDate", &resolveDateNow);
    function("resolveDateAt", &resolveDateAt);
    function("formatDate", &formatDate);
    function("dueLabel", &dueLabelNow);
    function("dueLabelAt", &dueLabelAt);
    function("isOverdue", &isOverdueNow);
    function("isOverdueAt", &isOverdueAt);
    function("splitTitle", &splitTitleNow);
    function("splitTitleAt", &splitTitleAt);
}
