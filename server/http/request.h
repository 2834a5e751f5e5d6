#pragma once

// The HTTP exchange as the handlers see it, free of any transport types so that they compile without
// Beast and can be driven directly.

#include "base/ascii_text.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::server {

struct HttpRequest {
    std::string method;
    /// Path and query, as received.
    std::string target;
    std::string authorization;
    /// Empty when the request carried no Origin header.
    std::string origin;
    /// Empty when the request carried no Accept header.
    std::string accept;
    /// The MCP-Protocol-Version header, when sent.
    std::optional<std::string> mcpProtocolVersion;
    std::string body;
    bool peerIsLoopback = false;
    /// The address the connection comes from, as text; empty when it is not known.
    std::string peerAddress;
};

/// The token of an "Authorization: Bearer <token>" header; nothing for any other header. The scheme's
/// name is matched in any letter case, as HTTP's authentication schemes are.
inline std::optional<std::string_view> bearerToken(std::string_view authorization) {
    constexpr std::string_view BEARER = "bearer ";
    if (authorization.size() <= BEARER.size() ||
        asciiLower(authorization.substr(0, BEARER.size())) != BEARER) {
        return std::nullopt;
    }
    return authorization.substr(BEARER.size());
}

/// The path of a request target, without its query.
std::string_view requestPath(std::string_view target);
/// The query of a request target, without its "?"; empty when it has none.
std::string_view requestQuery(std::string_view target);
/// The pairs of the target's query, percent-decoded ("+" is a space); a repeated name keeps its last value.
std::map<std::string, std::string> queryParams(std::string_view target);
/// One value of the target's query, decoded; nothing when the name is absent.
std::optional<std::string> queryParam(std::string_view target, std::string_view name);

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Handlers answer through this, at once or after waiting for a commit.
using HttpReply = std::function<void(HttpResponse)>;

/// The largest request body accepted; larger ones get 413 before any handler runs.
inline constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;

} // namespace nubo::server
