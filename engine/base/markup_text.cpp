/*
 * Escapes text for HTML or XML one byte at a time: the five markup characters always become
 * entities, while line breaks and tabs become numeric references only in attribute values; all
 * other bytes, UTF-8 included, are copied unchanged.
 */
#include "base/markup_text.h"

namespace nubo {

void appendEscapedMarkup(std::string& out, std::string_view text, MarkupPlace place) {
    const bool attribute = place == MarkupPlace::Attribute;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\r':
            out += attribute ? "&#13;" : "\r";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
}

std::string escapeMarkup(std::string_view text) {
    std::string out;
    // Reserves the input's length, which is the final size when nothing needs escaping; each
    // entity grows it further.
    out.reserve(text.size());
    appendEscapedMarkup(out, text);
    return out;
}

} // namespace nubo
