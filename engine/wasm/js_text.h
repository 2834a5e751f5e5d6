#pragma once

// Texts the page hands over: as a string or, when long, as their UTF-8 bytes in a Uint8Array. A long
// string crosses by a character-by-character loop in JavaScript, bytes by one copy.

#include <emscripten/val.h>
#include <string>

namespace nubo {

/// The text of a JavaScript string or Uint8Array of UTF-8 bytes.
std::string textOf(const emscripten::val& value);

} // namespace nubo
