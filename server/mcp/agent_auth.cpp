#include "mcp/agent_auth.h"

#include "identity/crypto.h"

namespace nubo::server {

std::optional<std::string> authenticateAgent(Storage& storage, const Clock& clock,
                                             const std::string& authorization) {
    constexpr std::string_view BEARER = "Bearer ";
    if (authorization.size() <= BEARER.size() || authorization.compare(0, BEARER.size(), BEARER) != 0) {
        return std::nullopt;
    }
    std::string_view token = std::string_view(authorization).substr(BEARER.size());
    if (token.substr(0, AGENT_TOKEN_PREFIX.size()) != AGENT_TOKEN_PREFIX) {
        return std::nullopt;
    }
    // Only the hash is stored, so the look-up never compares the secret itself.
    return storage.useAgentToken(sha256Hex(token), clock.now());
}

} // namespace nubo::server
