#pragma once

// The HTTP exchange as the API sees it, free of any transport types so that the handlers compile without
// Beast and can be driven directly.

#include <functional>
#include <optional>
#include <string>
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
};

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
