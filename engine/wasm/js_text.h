#pragma once

// Texts the page hands over: as a string or, when long, as their UTF-8 bytes in a Uint8Array. A long
// string crosses by a character-by-character loop in JavaScript, bytes by one copy.

#include <emscripten/val.h>
#include <string>

namespace nubo {

/// The text of a JavaScript string or Uint8Array of UTF-8 bytes.
std::string textOf(const emscripten::val& value);
/// A Uint8Array over the text's bytes where they lie in this module's memory, copied by nothing: it
/// holds only until the module next allocates (a grown memory leaves it empty), so the page reads it at
/// once and no argument made after it may allocate.
emscripten::val viewOf(const std::string& text);

} // namespace nubo
