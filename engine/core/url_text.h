#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nubo {

/// Percent-decodes URL text ("+" as a space too in form and query values); nothing for a malformed
/// escape, a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

} // namespace nubo
