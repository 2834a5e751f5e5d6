#pragma once

// The Content-Security-Policy header that every embedded HTML page is served with.

#include "settings.h"

#include <span>
#include <string>
#include <string_view>

namespace nubo::shell {

/// GitHub's public REST API, which the member-name lookup calls from the page.
inline constexpr std::string_view GITHUB_API_ORIGIN = "https://api.github.com";

/// The policy for one page: the configured directives, with the page's inline-script hashes appended
/// to script-src after its configured sources. 'wasm-unsafe-eval' lets the engine's WebAssembly compile.
std::string buildContentPolicy(const Origin& server, const Origin& webOrigin,
                               std::span<const std::string_view> pageScriptHashes);

} // namespace nubo::shell
