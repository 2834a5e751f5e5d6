#pragma once

// Text written into HTML or XML that we produce (notes fragments, OPML, the server's own pages), so
// nothing a user typed can open a tag, end an attribute or start an entity.

#include <string>
#include <string_view>

namespace nubo {

/// Where escaped text goes. An attribute's line breaks and tabs are written as character references,
/// since a reader normalises the literal characters in an attribute value to spaces.
enum class MarkupPlace { Content, Attribute };

/// Appends `text` to `out` with &, <, >, " and ' written as entities.
void appendEscapedMarkup(std::string& out, std::string_view text, MarkupPlace place = MarkupPlace::Content);

/// `text` with &, <, >, " and ' written as entities.
std::string escapeMarkup(std::string_view text);

} // namespace nubo
