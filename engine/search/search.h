#pragma once

// Task search as the command bar runs it: free text ranked by the full-text index, narrowed by the
// query's #tag, !priority and /date filters.

#include "core/task.h"
#include "core/tokens.h"
#include "search/search_index.h"
#include "search/search_query.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo {

/// The command bar lists no more results than this.
inline constexpr std::size_t SEARCH_RESULT_LIMIT = 8;

struct SearchResult {
    /// The first matches, best first (list order when the query has no free text).
    std::vector<TaskPtr> results;
    /// Where each result stands in the searched list.
    std::vector<std::size_t> indices;
    /// How many tasks matched in all.
    std::size_t totalCount = 0;
};

/// True when a due date matches a /date filter word (lowercase, without the "/"): today, tomorrow,
/// yesterday, overdue (whatever the status), a weekday in any week, or one DD-MM-YYYY day. A task without
/// a due date, and any other word, matches nothing.
bool dateFilterMatches(std::optional<TimeMs> dueDate, std::string_view filter, const DateContext& today);

/// True when a task carries every #tag of the query, one of its !priorities (if it names any) and a due
/// date matching one of its /date words (if it names any).
bool passesFilters(const Task& task, const ParsedQuery& query, const DateContext& today);

/// Searches `tasks`, bringing `index` up to date with them first. A blank query finds nothing.
SearchResult search(SearchIndex& index, const TaskListPtr& tasks, std::string_view query,
                    const DateContext& today);

} // namespace nubo
