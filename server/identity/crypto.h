#pragma once

// Thin wrappers over OpenSSL for the few primitives the server needs. Nothing here is hand-written
// cryptography: randomness, hashing, encoding and signatures all come from libcrypto.

#include <optional>
#include <string>
#include <string_view>

namespace nubo::server {

/// `count` bytes from OpenSSL's cryptographic generator.
std::string randomBytes(std::size_t count);

/// Base64url without padding, as JWTs use it.
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

/// The 32 raw bytes of SHA-256 (PKCE's S256 challenge is their base64url).
std::string sha256Bytes(std::string_view data);

/// Lowercase hex SHA-256; how every stored secret (refresh, agent and hand-off tokens) is kept.
std::string sha256Hex(std::string_view data);

/// A random secret of 32 bytes in base64url: refresh tokens and other bearer secrets.
std::string randomToken();

/// `length` characters drawn uniformly from letters and digits.
std::string randomAlphanumeric(std::size_t length);

/// Compares two secrets in time independent of where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace nubo::server
