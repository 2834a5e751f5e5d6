#pragma once

// ID tokens: JWTs signed with an Ed25519 key. A server of one machine makes the key on its first start
// and keeps it in the data folder, readable by its owner only; servers sharing a PostgreSQL database
// share one key kept there, so a token from any of them is good at all of them.

#include "core/task.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::server {

/// Who an ID token speaks for.
struct IdClaims {
    std::string uid;
    std::string login;
    TimeMs issuedAt = 0;  ///< milliseconds
    TimeMs expiresAt = 0; ///< milliseconds
};

/// How long an ID token is valid.
inline constexpr TimeMs ID_TOKEN_LIFETIME_MS = 60 * 60 * 1000;

/// The outcome of loading or creating the signing key.
struct SignerResult;

class JwtSigner {
public:
    ~JwtSigner();
    JwtSigner(const JwtSigner&) = delete;
    JwtSigner& operator=(const JwtSigner&) = delete;

    /// Reads the key at `path`, or makes one there (mode 0600) when the file does not exist.
    [[nodiscard]] static SignerResult loadOrCreate(const std::string& path);

    /// A signer for the Ed25519 private key in `pem`; the error never quotes the key.
    [[nodiscard]] static SignerResult fromPem(const std::string& pem);

    /// A new Ed25519 private key in PEM, or empty when none could be made.
    [[nodiscard]] static std::string generateKeyPem();

    /// A signed token for `uid` and `login`, valid from `now` for ID_TOKEN_LIFETIME_MS.
    std::string sign(const std::string& uid, const std::string& login, TimeMs now) const;

    /// The claims of a token whose signature, algorithm and lifetime check out at `now`; nothing else.
    std::optional<IdClaims> verify(std::string_view token, TimeMs now) const;

private:
    struct Key;
    explicit JwtSigner(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

struct SignerResult {
    std::unique_ptr<JwtSigner> signer;
    std::string error;
};

} // namespace nubo::server
