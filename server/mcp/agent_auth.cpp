#include "mcp/agent_auth.h"

#include "http/request.h"
#include "identity/crypto.h"

namespace nubo::server {

std::optional<std::string> authenticateAgent(Storage& storage, const Clock& clock,
                                             const std::string& authorization) {
    auto bearer = bearerToken(authorization);
    std::string_view token = bearer.value_or(std::string_view());
    if (token.substr(0, AGENT_TOKEN_PREFIX.size()) != AGENT_TOKEN_PREFIX) {
        return std::nullopt;
    }
    // Only the hash is stored, so the look-up never compares the secret itself.
    return storage.useAgentToken(sha256Hex(token), clock.now());
}

} // namespace nubo::server
