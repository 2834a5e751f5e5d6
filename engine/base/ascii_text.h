#pragma once

// Letter case in the ASCII range only: for names, keys, extensions and header values, which must not
// change with the process's locale, and whose other bytes (UTF-8 included) stay as they are.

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

} // namespace nubo
