#pragma once

// The readers behind readOutline, one per format. Each assumes the text is valid UTF-8 within the size
// limit (readOutline checks both first) and enforces the nesting and count limits itself.

#include "outline/outline.h"

namespace nubo {

ReadResult<std::vector<OutlineItem>> readOpml(std::string_view text, const OutlineLimits& limits);
ReadResult<std::vector<OutlineItem>> readMarkdownOutline(std::string_view text, const OutlineLimits& limits);
ReadResult<std::vector<OutlineItem>> readTextOutline(std::string_view text, const OutlineLimits& limits);
ReadResult<std::vector<OutlineItem>> readJsonOutline(std::string_view text, const OutlineLimits& limits);

/// Tags written as a list ("a, b #c"): lowercase, each once, without a leading "#".
std::vector<std::string> splitTagList(std::string_view text);

} // namespace nubo
