#include "search/search_query.h"

#include "core/tokens.h"
#include "search/search_text.h"

namespace nubo {

namespace {

/// Length in bytes of the whitespace character at `at`, or 0 when there is none.
std::size_t spaceAt(std::string_view text, std::size_t at) {
    char32_t c;
    std::size_t length = decodeUtf8(text, at, c);
    return isWhitespace(c) ? length : 0;
}

std::string lowercaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

} // namespace

ParsedQuery parseQuery(std::string_view text) {
    ParsedQuery query;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size()) {
            std::size_t space = spaceAt(text, at);
            if (space == 0) {
                break;
            }
            at += space;
        }
        std::size_t end = at;
        while (end < text.size() && spaceAt(text, end) == 0) {
            char32_t c;
            end += decodeUtf8(text, end, c);
        }
        if (end == at) {
            break;
        }
        std::string_view word = text.substr(at, end - at);
        at = end;

        // Filter values are compared with stored tags and aliases, which are ASCII lowercase; anything
        // beyond ASCII in a filter word simply matches nothing.
        if (word.size() > 1 && word[0] == '#') {
            query.tags.push_back(lowercaseAscii(word.substr(1)));
        } else if (word.size() > 1 && word[0] == '!') {
            if (auto priority = priorityFromAlias(lowercaseAscii(word.substr(1)))) {
                query.priorities.push_back(*priority);
            }
        } else if (word.size() > 1 && word[0] == '/') {
            query.dateFilters.push_back(lowercaseAscii(word.substr(1)));
        } else {
            if (!query.freeText.empty()) {
                query.freeText.push_back(' ');
            }
            query.freeText.append(word);
        }
    }
    return query;
}

} // namespace nubo
