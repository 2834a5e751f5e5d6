#pragma once

// The /mcp endpoint: the Model Context Protocol over stateless Streamable HTTP. Each POST carries one
// JSON-RPC message and gets its answer as application/json; there are no sessions and no server-sent
// streams, so any instance of the server can answer any request.

#include "core/host.h"
#include "http/request.h"
#include "http/router.h"
#include "mcp/tools.h"
#include "storage/storage.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::server {

/// Protocol versions spoken, newest first; the first is offered to clients asking for any other.
inline constexpr std::array<std::string_view, 3> MCP_PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18",
                                                                          "2025-03-26"};
/// What a request without the version header speaks.
inline constexpr std::string_view MCP_DEFAULT_PROTOCOL_VERSION = "2025-03-26";

/// Assistants probe for OAuth before they use a configured header; for such a probe's path, the answer that
/// sends them to the header.
std::optional<HttpResponse> oauthProbeAnswer(std::string_view path);

class McpEndpoint {
public:
    McpEndpoint(Storage& storage, const Clock& clock, AssistantTools& tools)
        : storage_(storage), clock_(clock), tools_(tools) {}

    /// Answers one request to /mcp; `reply` is called exactly once.
    void handle(const HttpRequest& request, const HttpReply& reply);

    /// /mcp, for every method: assistants authenticate with an agent token, not a sign-in.
    std::vector<Route> routes();

private:
    Storage& storage_;
    const Clock& clock_;
    AssistantTools& tools_;
};

} // namespace nubo::server
