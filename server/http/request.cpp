/*
 * Splits a request target at its first '?' into path and query, and reads the query's pairs
 * through parseFormEncoded; each queryParam call parses the whole query again.
 */
#include "http/request.h"

#include "base/url_text.h"

namespace nubo::server {

std::string_view requestPath(std::string_view target) {
    // With no '?', find gives npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

std::string_view requestQuery(std::string_view target) {
    auto mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::map<std::string, std::string> queryParams(std::string_view target) {
    return parseFormEncoded(requestQuery(target));
}

std::optional<std::string> queryParam(std::string_view target, std::string_view name) {
    auto pairs = queryParams(target);
    auto found = pairs.find(std::string(name));
    return found == pairs.end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace nubo::server
