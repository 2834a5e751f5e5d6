#pragma once

// Sign-in core: local sign-in by login for a single machine, ID tokens, and refresh tokens that rotate on
// every use, where presenting a rotated one ends its session.

#include "core/host.h"
#include "identity/jwt.h"
#include "storage/identity_store.h"
#include "storage/storage.h"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::server {

/// What a successful sign-in or refresh hands the client.
struct TokenPair {
    std::string idToken;
    std::string refreshToken;
    std::string uid;
    std::string login;
    int expiresIn = 0; ///< seconds until the ID token expires
};

/// A sign-in or refresh: tokens, or an HTTP status with a message.
struct AuthResult {
    std::optional<TokenPair> tokens;
    int status = 0;
    std::string error;
};

/// How long a refresh token stays usable when it is not rotated.
inline constexpr TimeMs REFRESH_TOKEN_LIFETIME_MS = 30LL * 24 * 60 * 60 * 1000;

inline constexpr const char* LOGIN_RULE =
    "username must be 1-39 letters, digits or single hyphens, not starting or ending with a hyphen";

/// 1–39 letters, digits or single hyphens, neither starting nor ending with a hyphen.
bool isValidLogin(std::string_view login);

class AuthService {
public:
    AuthService(Storage& storage, IdentityStore& sessions, const JwtSigner& signer, const Clock& clock,
                IdSource& ids)
        : storage_(storage), sessions_(sessions), signer_(signer), clock_(clock), ids_(ids) {}

    /// Signs in (creating on first use) the local user with this login; any letter case is the same user.
    AuthResult signInLocal(std::string_view login);
    /// The local user with this login, created on first use; nothing for a malformed login.
    std::optional<UserRecord> localUser(std::string_view login);
    /// A fresh pair for a user the caller has already authenticated by id; 401 when the user is gone.
    AuthResult issueFor(const std::string& uid);
    /// Rotates a refresh token into a fresh pair.
    AuthResult refresh(std::string_view refreshToken);
    /// The claims of a valid ID token.
    std::optional<IdClaims> verify(std::string_view idToken) const {
        return signer_.verify(idToken, clock_.now());
    }
    /// A fresh pair for a user the caller has already authenticated (a new session).
    TokenPair issue(const UserRecord& user);

private:
    Storage& storage_;
    IdentityStore& sessions_;
    const JwtSigner& signer_;
    const Clock& clock_;
    IdSource& ids_;
};

} // namespace nubo::server
