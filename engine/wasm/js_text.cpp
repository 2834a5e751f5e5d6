#include "wasm/js_text.h"

#include <cstddef>

namespace nubo {

std::string textOf(const emscripten::val& value) {
    static const emscripten::val BYTES = emscripten::val::global("Uint8Array");
    if (!value.instanceof (BYTES)) {
        return value.as<std::string>();
    }
    std::string text(value["length"].as<std::size_t>(), '\0');
    // Nothing allocates between making the view and filling it, so the module's memory cannot move.
    emscripten::val(emscripten::typed_memory_view(text.size(), reinterpret_cast<unsigned char*>(text.data())))
        .call<void>("set", value);
    return text;
}

emscripten::val viewOf(const std::string& text) {
    return emscripten::val(
        emscripten::typed_memory_view(text.size(), reinterpret_cast<const unsigned char*>(text.data())));
}

} // namespace nubo
