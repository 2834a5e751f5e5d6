// JSON through the module: its reader and writer, for the module's own tests.

#include "base/json.h"

#include <emscripten/bind.h>

namespace {

/// Reads a JSON text and writes it back compactly; an error text when it does not parse.
std::string reformatJson(const std::string& text) {
    auto parsed = nubo::parseJson(text);
    return parsed ? parsed.value->dump() : "error: " + parsed.error;
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_engine) {
    emscripten::function("reformatJson", &reformatJson);
}
