#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nubo::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Stops the run on a broken property, so that libFuzzer keeps the input that broke it.
#define NUBO_FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (false)

} // namespace nubo::fuzz
