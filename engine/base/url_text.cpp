/*
 * Decodes percent-escaped URL text and splits form or query bodies into name/value pairs.
 * parseFormEncoded cuts the text at each "&", then at the first "=", and passes each side through
 * percentDecode with "+" read as a space, falling back to the raw text when an escape is
 * malformed.
 */
#include "base/url_text.h"

namespace nubo {

namespace {

// A hex digit's value in either case, or -1 so the caller can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // Both digits must lie inside the text: for "%4" at the end, i + 2 equals the size, so
        // high and low are -1 and the decode fails instead of reading past the end.
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "%2F", high 2 and low 15 give 47; skipping two more puts i on the last digit, and
        // the loop's ++i moves past the escape.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::map<std::string, std::string> parseFormEncoded(std::string_view text) {
    auto decode = [](std::string_view part) { return percentDecode(part, true).value_or(std::string(part)); };
    std::map<std::string, std::string> pairs;
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string_view item = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty items from "&&" or a trailing "&" are dropped.
        if (item.empty()) {
            continue;
        }
        std::size_t eq = item.find('=');
        // The first "=" splits, so "a=b=c" gives name "a" and value "b=c"; with no "=" the value
        // is empty, and assigning into the map lets a repeated name keep its last value.
        pairs[decode(item.substr(0, eq))] =
            eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1));
    }
    return pairs;
}

} // namespace nubo
