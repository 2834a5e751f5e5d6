#pragma once

// The command bar's query: free text for the full-text index plus #tag, !priority and /date filters.

#include "core/task.h"

#include <string>
#include <string_view>
#include <vector>

namespace nubo {

struct ParsedQuery {
    /// The free-text words joined with single spaces.
    std::string freeText;
    /// Lowercase tags a task must all carry.
    std::vector<std::string> tags;
    /// Priorities of which a task must have one.
    std::vector<Priority> priorities;
    /// Lowercase date words of which a task's due date must match one.
    std::vector<std::string> dateFilters;
    bool operator==(const ParsedQuery&) const = default;
};

/// Splits a query at runs of whitespace. "#x" is a tag filter, "!alias" a priority filter (an unknown
/// alias is dropped altogether), "/x" a date filter; everything else, a lone "#", "!" or "/" included,
/// is free text.
ParsedQuery parseQuery(std::string_view text);

} // namespace nubo
