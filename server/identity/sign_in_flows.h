#pragma once

// The short-lived secrets of a browser sign-in: the OAuth state with its PKCE verifier while the user is
// at GitHub, and the one-time code that carries the result back to the page in the URL fragment. Kept in
// the database, so the user may come back to any server, and a restart loses none; state and code are
// stored only as hashes.

#include "core/task.h"
#include "storage/identity_store.h"

#include <cstddef>
#include <optional>
#include <string>

namespace nubo::server {

/// How long a user may take at GitHub before the state is forgotten.
inline constexpr TimeMs OAUTH_STATE_LIFETIME_MS = 10 * 60 * 1000;
/// How long the page has to exchange the code it was handed.
inline constexpr TimeMs SIGN_IN_CODE_LIFETIME_MS = 60 * 1000;

/// Anyone who can reach the server can start a sign-in, so the number kept is bounded; past it the
/// oldest is forgotten first. The same bound holds for codes.
inline constexpr std::size_t MAX_PENDING_SIGN_INS = 10000;

class SignInFlows {
public:
    explicit SignInFlows(IdentityStore& store) : store_(store) {}

    /// Remembers a sign-in that went to GitHub; the state is its key.
    void begin(const std::string& state, const PendingSignIn& pending, TimeMs now);
    /// The sign-in with this state, removed so that a state is good for one callback only.
    std::optional<PendingSignIn> take(const std::string& state, TimeMs now);

    /// A one-time code standing for `uid`, valid for SIGN_IN_CODE_LIFETIME_MS.
    std::string issueCode(const std::string& uid, TimeMs now);
    /// The user of a code that is known and unexpired; the code is spent either way.
    std::optional<std::string> redeemCode(const std::string& code, TimeMs now);

private:
    IdentityStore& store_;
};

} // namespace nubo::server
