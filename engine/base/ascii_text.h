#pragma once

// Letter case and white space in the ASCII range only: for names, keys, extensions, header values and
// typed lines, which must not change with the process's locale, and whose other bytes (UTF-8 included)
// stay as they are.

#include <string>
#include <string_view>

namespace nubo {

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

/// Space, tab, line feed, carriage return, form feed and vertical tab.
inline bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// `text` without the ASCII white space at either end.
inline std::string_view trimAsciiSpace(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace nubo
