/*
 * Thin helpers over libcrypto for making and handling secrets: random bytes, unpadded base64url in
 * both directions, SHA-256 as raw bytes or lowercase hex, and a comparison of secrets. randomToken
 * and randomAlphanumeric build on randomBytes, so a generator failure reaches their callers as the
 * same runtime_error. A decoding failure comes back as an empty optional instead.
 */
#include "identity/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace nubo::server {

// Zero bytes gives an empty string without calling the generator.
std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        // Without randomness no secret can be made safely; the request fails rather than weaken it.
        throw std::runtime_error("the random generator failed");
    }
    return bytes;
}

std::string base64UrlEncode(std::string_view bytes) {
    // Leaves room for 4 characters per started 3-byte group, plus the terminating NUL that
    // EVP_EncodeBlock writes; 5 bytes need 8 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Drops the NUL here and the padding below: 5 bytes encode to 8 characters ending in one '=',
    // which leaves 7.
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    // A remainder of 1 cannot come from whole bytes, so it is refused before padding; this also
    // keeps the padding added below to at most 2.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string padded(text);
    for (char& c : padded) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '+' || c == '/' || c == '=') {
            return std::nullopt; // only the url-safe alphabet, without padding
        }
    }
    // Restores the padding EVP_DecodeBlock needs: 6 characters get 2 '=', become 8, decode to 6
    // bytes and are cut to 4 below.
    std::size_t padding = (4 - padded.size() % 4) % 4;
    padded.append(padding, '=');
    std::string out(3 * (padded.size() / 4) + 1, '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::string sha256Bytes(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(std::string_view data) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string digest = sha256Bytes(data);
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0xf]);
    }
    return out;
}

std::string randomToken() {
    return base64UrlEncode(randomBytes(32));
}

std::string randomAlphanumeric(std::size_t length) {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    // Loops until the string is full because rejected bytes leave gaps; each round draws `length`
    // fresh bytes, and 248 is 4 × 62.
    while (out.size() < length) {
        for (unsigned char byte : randomBytes(length)) {
            // Rejecting the top of the byte range keeps every character equally likely.
            if (byte < 248 && out.size() < length) {
                out.push_back(ALPHABET[byte % ALPHABET.size()]);
            }
        }
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // A length mismatch returns at once, so only the contents are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace nubo::server
