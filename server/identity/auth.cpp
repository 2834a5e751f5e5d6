/*
 * Issues and rotates the tokens of signed-in users. issue signs an ID token, draws a random
 * refresh token and records a new session under that token's SHA-256 hex, so the session store
 * gets only the hash. signInLocal and issueFor find the user and hand off to issue; refresh swaps
 * the presented token's hash for a new one and signs a fresh ID token without opening a session.
 */
#include "identity/auth.h"

#include "base/ascii_text.h"
#include "identity/crypto.h"

#include <cctype>

namespace nubo::server {

bool isValidLogin(std::string_view login) {
    // A leading or trailing hyphen fails before the loop; 39 characters is the longest accepted.
    if (login.empty() || login.size() > 39 || login.front() == '-' || login.back() == '-') {
        return false;
    }
    char previous = 0;
    for (char c : login) {
        // The unsigned char cast keeps bytes above 127 from reaching isalnum as negative values.
        bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (!alnum && c != '-') {
            return false;
        }
        // Example: "a--b" fails here at its second hyphen, while "a-b-c" passes.
        if (c == '-' && previous == '-') {
            return false;
        }
        previous = c;
    }
    return true;
}

TokenPair AuthService::issue(const UserRecord& user) {
    TimeMs now = clock_.now();
    TokenPair pair;
    pair.uid = user.uid;
    pair.login = user.login;
    pair.idToken = signer_.sign(user.uid, user.login, now);
    pair.refreshToken = randomToken();
    pair.expiresIn = static_cast<int>(ID_TOKEN_LIFETIME_MS / 1000);
    sessions_.createSession(ids_.uuidV4(), user.uid, sha256Hex(pair.refreshToken), now,
                            now + REFRESH_TOKEN_LIFETIME_MS);
    return pair;
}

std::optional<UserRecord> AuthService::localUser(std::string_view login) {
    if (!isValidLogin(login)) {
        return std::nullopt;
    }
    // The lower-cased login is the lookup key, so "Dev" and "dev" reach the same user.
    return storage_.findOrCreateUser("local", asciiLower(login), std::string(login), ids_.uuidV4(),
                                     clock_.now());
}

AuthResult AuthService::signInLocal(std::string_view login) {
    auto user = localUser(login);
    if (!user) {
        return {std::nullopt, 400, LOGIN_RULE};
    }
    return {issue(*user), 200, {}};
}

AuthResult AuthService::issueFor(const std::string& uid) {
    auto user = storage_.findUser(uid);
    if (!user) {
        return {std::nullopt, 401, "this account no longer exists"};
    }
    return {issue(*user), 200, {}};
}

AuthResult AuthService::refresh(std::string_view refreshToken) {
    // Empty or over 256 characters is refused before any hashing or store call, with the
    // unknown-token message.
    if (refreshToken.empty() || refreshToken.size() > 256) {
        return {std::nullopt, 401, "invalid refresh token"};
    }
    TimeMs now = clock_.now();
    std::string next = randomToken();
    RefreshResult rotated = sessions_.rotateRefreshToken(sha256Hex(refreshToken), sha256Hex(next), now,
                                                         now + REFRESH_TOKEN_LIFETIME_MS);
    switch (rotated.outcome) {
    case RefreshOutcome::Rotated:
        break;
    case RefreshOutcome::Unknown:
        return {std::nullopt, 401, "invalid refresh token"};
    case RefreshOutcome::Reused:
        return {std::nullopt, 401, "refresh token reused; the session has been revoked"};
    case RefreshOutcome::Expired:
        return {std::nullopt, 401, "refresh token expired"};
    }
    // The uid comes from the rotated session; a user gone since then gets the unknown-token
    // message.
    auto user = storage_.findUser(rotated.uid);
    if (!user) {
        return {std::nullopt, 401, "invalid refresh token"};
    }
    TokenPair pair;
    pair.uid = user->uid;
    pair.login = user->login;
    pair.idToken = signer_.sign(user->uid, user->login, now);
    pair.refreshToken = next;
    pair.expiresIn = static_cast<int>(ID_TOKEN_LIFETIME_MS / 1000);
    return {pair, 200, {}};
}

} // namespace nubo::server
