/*
 * Turns 16 bytes into the 36-character lowercase UUID text, forcing the version and variant bits.
 */
#include "base/uuid.h"

namespace nubo {

std::string formatUuidV4(const unsigned char (&bytes)[16]) {
    static constexpr char HEX[] = "0123456789abcdef";
    // A copy, so the caller's bytes stay unchanged.
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) {
        b[i] = bytes[i];
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(HEX[b[i] >> 4]);
        out.push_back(HEX[b[i] & 0x0F]);
    }
    return out;
}

} // namespace nubo
