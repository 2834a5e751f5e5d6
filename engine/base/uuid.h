#pragma once

// UUID text shared by every id source, native and in the page, so both set the same bits.

#include <string>

namespace nubo {

/// Formats 16 random bytes as a version-4 UUID, setting the version and variant bits.
std::string formatUuidV4(const unsigned char (&bytes)[16]);

} // namespace nubo
