/*
 * Runs command-bar searches. search parses the query and either takes the index's free-text hits
 * or, without free text, walks the whole list; passesFilters keeps the tasks that meet every tag,
 * priority and date filter. At most SEARCH_RESULT_LIMIT results are returned, together with the
 * count of all matches. dateFilterMatches reads one /date word against the caller's calendar and
 * current time.
 */
#include "search/search.h"

#include "search/search_text.h"

#include <algorithm>
#include <array>

namespace nubo {

namespace {

constexpr std::array<std::string_view, 7> WEEKDAY_WORDS = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Expects only digit characters; numericDay checks them before calling it.
int digits(std::string_view text) {
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

/// Only the DD-MM-YYYY form names a day here; the ISO order a title accepts is not a filter.
std::optional<LocalDate> numericDay(std::string_view word) {
    if (word.size() != 10 || word[2] != '-' || word[5] != '-') {
        return std::nullopt;
    }
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
        if (!isDigit(word[i])) {
            return std::nullopt;
        }
    }
    // Built as year, month, day from the DD-MM-YYYY word; whether that day exists is left to
    // midnightOf, whose empty result matches nothing.
    return LocalDate{digits(word.substr(6, 4)), digits(word.substr(3, 2)), digits(word.substr(0, 2))};
}

} // namespace

bool passesFilters(const Task& task, const ParsedQuery& query, const DateContext& today) {
    // Every query tag must be on the task, compared exactly, while priorities and date words each
    // need only one match.
    for (const auto& tag : query.tags) {
        if (std::find(task.tags.begin(), task.tags.end(), tag) == task.tags.end()) {
            return false;
        }
    }
    // A task with no priority fails whenever the query names any priority.
    if (!query.priorities.empty() &&
        (!task.priority || std::find(query.priorities.begin(), query.priorities.end(), *task.priority) ==
                               query.priorities.end())) {
        return false;
    }
    if (!query.dateFilters.empty() &&
        std::none_of(query.dateFilters.begin(), query.dateFilters.end(), [&](const std::string& filter) {
            return dateFilterMatches(task.dueDate, filter, today);
        })) {
        return false;
    }
    return true;
}

bool dateFilterMatches(std::optional<TimeMs> dueDate, std::string_view filter, const DateContext& today) {
    if (!dueDate) {
        return false;
    }
    const Calendar& calendar = *today.calendar;
    const TimeMs day = calendar.startOfDay(*dueDate);
    if (filter == "today") {
        return day == calendar.startOfDay(today.now);
    }
    if (filter == "tomorrow") {
        return day == calendar.addDays(today.now, 1);
    }
    if (filter == "yesterday") {
        return day == calendar.addDays(today.now, -1);
    }
    if (filter == "overdue") {
        return isOverdue(*dueDate, today);
    }
    // Index 0 is Sunday; this compares with calendar.weekday of the due time, so "mon" matches a
    // Monday in any week.
    for (std::size_t weekday = 0; weekday < WEEKDAY_WORDS.size(); ++weekday) {
        if (filter == WEEKDAY_WORDS[weekday]) {
            return calendar.weekday(*dueDate) == static_cast<int>(weekday);
        }
    }
    if (auto date = numericDay(filter)) {
        auto midnight = calendar.midnightOf(*date);
        return midnight && *midnight == day;
    }
    return false;
}

SearchResult search(SearchIndex& index, const TaskListPtr& tasks, std::string_view text,
                    const DateContext& today) {
    SearchResult result;
    // A null list or blank text returns an empty result with a total of zero.
    if (!tasks || isBlank(text)) {
        return result;
    }
    const ParsedQuery query = parseQuery(text);
    const TaskList& list = *tasks;
    std::vector<SearchHit> kept;
    if (!query.freeText.empty()) {
        // The index is refreshed only when there is free text; filter-only queries never touch it.
        index.update(tasks);
        for (const SearchHit& hit : index.query(query.freeText)) {
            if (passesFilters(*list[hit.listIndex], query, today)) {
                kept.push_back(hit);
            }
        }
        // Only the shown few need an order; the rest only count.
        const auto shown = std::min(kept.size(), SEARCH_RESULT_LIMIT);
        std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(),
                          rankedBefore);
        // The total is taken before the list is cut to the shown results.
        result.totalCount = kept.size();
        kept.resize(shown);
    } else {
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            if (passesFilters(*list[i], query, today)) {
                // Without free text, results stay in list order with a zero score, and every match
                // is still counted.
                if (kept.size() < SEARCH_RESULT_LIMIT) {
                    kept.push_back({i, 0});
                }
                ++result.totalCount;
            }
        }
    }
    // results and indices stay parallel, one entry each per kept hit.
    for (const SearchHit& hit : kept) {
        result.results.push_back(list[hit.listIndex]);
        result.indices.push_back(hit.listIndex);
    }
    return result;
}

} // namespace nubo
