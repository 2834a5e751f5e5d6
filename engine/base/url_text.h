#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nubo {

/// Percent-decodes URL text ("+" as a space too in form and query values); nothing for a malformed
/// escape, a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

/// The pairs of a form body or a query string ("a=1&b=x+y"); a repeated name keeps its last value, and a
/// malformed escape is kept as typed rather than losing the field.
std::map<std::string, std::string> parseFormEncoded(std::string_view text);

} // namespace nubo
