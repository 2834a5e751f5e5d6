/*
 * Checks the content policy text built from a server origin, a web origin and a page's
 * inline-script hashes. connect-src allows the web origin, the server, its WebSocket twin and the
 * GitHub API. script-src adds the web origin, wasm compilation and the hashes in the order given.
 */
#include "content_policy.h"

#include <gtest/gtest.h>

namespace nubo::shell {
namespace {

// The web origin equals the server here, so it appears only once in each directive.
TEST(ContentPolicyTest, LocalServerPolicyWithPageHashes) {
    Origin server = *parseOrigin("http://127.0.0.1:8787");
    const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
    EXPECT_EQ(buildContentPolicy(server, server, hashes),
              "connect-src 'self' http://127.0.0.1:8787 ws://127.0.0.1:8787 "
              "https://api.github.com; "
              "default-src 'self'; font-src 'self' data:; img-src 'self' data: https:; "
              "script-src 'self' http://127.0.0.1:8787 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
              "style-src 'self' 'unsafe-inline'");
}

TEST(ContentPolicyTest, SecureServerIsReachedOverWss) {
    // The URL's path is dropped when it is read as an origin, and https gives wss for the
    // WebSocket twin.
    Origin server = *parseOrigin("https://sync.example.com/base/path");
    Origin web = *parseOrigin("https://nubo.example.com");
    std::string policy = buildContentPolicy(server, web, {});
    EXPECT_NE(policy.find("connect-src 'self' https://nubo.example.com https://sync.example.com "
                          "wss://sync.example.com https://api.github.com;"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("script-src 'self' https://nubo.example.com 'wasm-unsafe-eval';"),
              std::string::npos)
        << policy;
}

} // namespace
} // namespace nubo::shell
