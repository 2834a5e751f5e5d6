#include "identity/sign_in_flows.h"

#include "identity/crypto.h"

#include <algorithm>

namespace nubo::server {

void SignInFlows::prune(TimeMs now) {
    std::erase_if(pending_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
    std::erase_if(codes_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

void SignInFlows::begin(const std::string& state, PendingSignIn pending) {
    std::lock_guard lock(mutex_);
    prune(pending.expiresAt - OAUTH_STATE_LIFETIME_MS);
    if (pending_.size() >= MAX_PENDING_SIGN_INS) {
        pending_.erase(std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.expiresAt < b.second.expiresAt;
        }));
    }
    pending_[state] = std::move(pending);
}

std::optional<PendingSignIn> SignInFlows::take(const std::string& state, TimeMs now) {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(state);
    if (found == pending_.end()) {
        return std::nullopt;
    }
    PendingSignIn pending = std::move(found->second);
    pending_.erase(found);
    if (pending.expiresAt <= now) {
        return std::nullopt;
    }
    return pending;
}

std::string SignInFlows::issueCode(const std::string& uid, TimeMs now) {
    std::string code = randomToken();
    std::lock_guard lock(mutex_);
    prune(now);
    if (codes_.size() >= MAX_PENDING_SIGN_INS) {
        codes_.erase(std::min_element(codes_.begin(), codes_.end(), [](const auto& a, const auto& b) {
            return a.second.expiresAt < b.second.expiresAt;
        }));
    }
    codes_[sha256Hex(code)] = {uid, now + SIGN_IN_CODE_LIFETIME_MS};
    return code;
}

std::optional<std::string> SignInFlows::redeemCode(const std::string& code, TimeMs now) {
    std::lock_guard lock(mutex_);
    auto found = codes_.find(sha256Hex(code));
    if (found == codes_.end()) {
        return std::nullopt;
    }
    Code entry = std::move(found->second);
    codes_.erase(found);
    if (entry.expiresAt <= now) {
        return std::nullopt;
    }
    return entry.uid;
}

} // namespace nubo::server
