#include "content_policy.h"

namespace nubo::shell {

std::string buildContentPolicy(const Origin& server, const Origin& webOrigin,
                               std::span<const std::string_view> pageScriptHashes) {
    // The server is named in both its HTTP and WebSocket forms because the live rooms connect over
    // WebSocket to the same host.
    std::string policy = "connect-src 'self' ";
    if (webOrigin.text() != server.text()) {
        policy += webOrigin.text() + " ";
    }
    policy += server.text() + " " + server.webSocketText() + " " + std::string(GITHUB_API_ORIGIN);
    policy += "; default-src 'self'";
    policy += "; font-src 'self' data:";
    policy += "; img-src 'self' data: https:";
    policy += "; script-src 'self' " + webOrigin.text() + " 'wasm-unsafe-eval'";
    for (std::string_view hash : pageScriptHashes) {
        policy += " ";
        policy += hash;
    }
    policy += "; style-src 'self' 'unsafe-inline'";
    return policy;
}

} // namespace nubo::shell
