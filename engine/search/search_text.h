#pragma once

// How search reads text: UTF-8 decoded to code points, cut into terms at line breaks, Unicode space
// separators and Unicode punctuation, and lowercased. Titles and queries go through the same cut, so a
// query term and an index term compare code point by code point.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

/// True for the code points that end a term: CR, LF, every Unicode separator and punctuation mark.
bool isTermSeparator(char32_t c);

/// The lowercase form of Latin, Greek, Cyrillic, Armenian and Georgian letters (and fullwidth Latin);
/// every other code point unchanged.
char32_t toLowerCodePoint(char32_t c);

/// Whitespace as the page's own text handling knows it, so a no-break or ideographic space typed by an
/// input method counts too.
bool isWhitespace(char32_t c);

/// True when `text` is empty or holds only whitespace.
bool isBlank(std::string_view text);

/// Decodes the code point starting at byte `at` into `out` and returns how many bytes it took. A byte
/// that does not start a well-formed sequence reads as U+FFFD and takes one byte.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& out);

void appendUtf8(std::string& out, char32_t c);
std::string toUtf8(std::u32string_view text);

/// Calls `visit` with each lowercased term of `text`, in order. The view is only valid during the call.
void forEachTerm(std::string_view text, const std::function<void(std::u32string_view)>& visit);

/// The lowercased terms of `text`, in order.
std::vector<std::u32string> tokenize(std::string_view text);

} // namespace nubo
