/*
 * Keys pending sign-ins and one-time codes in IdentityStore by the SHA-256 hex of their secret, so
 * the plaintext state or code exists only with the caller. begin pairs with take, and issueCode
 * pairs with redeemCode.
 */
#include "identity/sign_in_flows.h"

#include "identity/crypto.h"

namespace nubo::server {

void SignInFlows::begin(const std::string& state, const PendingSignIn& pending, TimeMs now) {
    store_.beginSignIn(sha256Hex(state), pending, now, MAX_PENDING_SIGN_INS);
}

std::optional<PendingSignIn> SignInFlows::take(const std::string& state, TimeMs now) {
    // An empty secret is refused before it reaches the store.
    if (state.empty()) {
        return std::nullopt;
    }
    return store_.takeSignIn(sha256Hex(state), now);
}

std::string SignInFlows::issueCode(const std::string& uid, TimeMs now) {
    std::string code = randomToken();
    store_.createSignInCode(sha256Hex(code), uid, now, now + SIGN_IN_CODE_LIFETIME_MS, MAX_PENDING_SIGN_INS);
    return code;
}

std::optional<std::string> SignInFlows::redeemCode(const std::string& code, TimeMs now) {
    if (code.empty()) {
        return std::nullopt;
    }
    return store_.redeemSignInCode(sha256Hex(code), now);
}

} // namespace nubo::server
