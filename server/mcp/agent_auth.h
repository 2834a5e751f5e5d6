#pragma once

// Who an assistant speaks for: the owner of the agent token in its Authorization header.

#include "core/host.h"
#include "storage/storage.h"

#include <optional>
#include <string>

namespace nubo::server {

/// The prefix every agent token carries.
inline constexpr std::string_view AGENT_TOKEN_PREFIX = "nubo_";

/// The uid behind "Bearer <agent token>", recording the use; nothing for a missing, malformed, unknown or
/// revoked token. Sign-in tokens are refused: an assistant holds only what the user gave it.
std::optional<std::string> authenticateAgent(Storage& storage, const Clock& clock,
                                             const std::string& authorization);

} // namespace nubo::server
