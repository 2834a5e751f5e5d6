#pragma once

// The short-lived secrets of a browser sign-in, kept in memory: the OAuth state with its PKCE verifier
// while the user is at GitHub, and the one-time code that carries the result back to the page in the URL
// fragment. A restart only costs a sign-in in progress.

#include "core/task.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace nubo::server {

/// How long a user may take at GitHub before the state is forgotten.
inline constexpr TimeMs OAUTH_STATE_LIFETIME_MS = 10 * 60 * 1000;
/// How long the page has to exchange the code it was handed.
inline constexpr TimeMs SIGN_IN_CODE_LIFETIME_MS = 60 * 1000;

/// Sign-ins started by anyone who can reach the server are kept in memory, so their number is bounded;
/// past it the oldest is forgotten first.
inline constexpr std::size_t MAX_PENDING_SIGN_INS = 10000;

struct PendingSignIn {
    std::string codeVerifier;
    std::string returnPath;
    TimeMs expiresAt = 0;
};

class SignInFlows {
public:
    /// Remembers a sign-in that went to GitHub; the state is its key.
    void begin(const std::string& state, PendingSignIn pending);
    /// The sign-in with this state, removed so that a state is good for one callback only.
    std::optional<PendingSignIn> take(const std::string& state, TimeMs now);

    /// A one-time code standing for `uid`, valid for SIGN_IN_CODE_LIFETIME_MS.
    std::string issueCode(const std::string& uid, TimeMs now);
    /// The user of a code that is known and unexpired; the code is spent either way.
    std::optional<std::string> redeemCode(const std::string& code, TimeMs now);

private:
    void prune(TimeMs now);

    std::mutex mutex_;
    std::map<std::string, PendingSignIn> pending_;
    struct Code {
        std::string uid;
        TimeMs expiresAt = 0;
    };
    std::map<std::string, Code> codes_; ///< by the code's hash
};

} // namespace nubo::server
