#pragma once

// The table of the server's HTTP routes: each is a method, a path pattern, whether it needs a signed-in
// caller, and the handler. The router also answers what every route shares: the origin check, CORS
// preflights and headers, 401 before anything of a guarded path runs, 405 for a known path asked with
// another method, a 503 for a handler that finds the database unreachable, and a 500 that names no
// detail for a handler that throws anything else.

#include "http/guards.h"
#include "http/request.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::server {

enum class Auth { Required, None };

/// What a handler is given: the request, the caller when its route requires one, and the path's values.
struct RouteCall {
    const HttpRequest& request;
    /// Set for routes with Auth::Required; null otherwise.
    const Caller* caller;
    std::vector<std::pair<std::string, std::string>> params;

    /// The raw (still percent-encoded) value of a `{name}` segment, or of `*` for the rest of the path.
    const std::string& param(std::string_view name) const;
};

using RouteHandler = std::function<void(const RouteCall&, const HttpReply&)>;

/// A handler whose answer is ready at once.
template <typename F> RouteHandler answer(F&& make) {
    return
        [make = std::forward<F>(make)](const RouteCall& call, const HttpReply& reply) { reply(make(call)); };
}

struct Route {
    /// "GET", "POST", …; empty takes every method.
    std::string method;
    /// Segments separated by "/": literal text, `{name}` for one non-empty segment, or a last `*` for one
    /// segment or more (taken only when no other pattern matches the path).
    std::string pattern;
    Auth auth;
    RouteHandler handler;
    /// The largest body this route takes.
    std::size_t bodyLimit = MAX_REQUEST_BODY;
};

class Router {
public:
    /// `fallback` answers paths no route has (static files, then 404); `origins` may call from a page.
    Router(Guards& guards, std::vector<Route> routes, std::vector<std::string> origins,
           RouteHandler fallback);

    /// Answers one request; `reply` is called exactly once.
    void handle(const HttpRequest& request, const HttpReply& reply) const;

    /// The largest body a request to `target` may carry.
    std::size_t bodyLimit(std::string_view method, std::string_view target) const;
    /// The largest body any route takes: what a request's header is read against before its target is known.
    std::size_t largestBodyLimit() const;

    /// True for an Origin header the server accepts (absent counts as allowed: only browsers send one).
    bool originAllowed(std::string_view origin) const;

private:
    struct Match {
        const Route* route = nullptr;
        /// Some route has the path (with another method, perhaps).
        bool pathKnown = false;
        /// Some route that has the path needs a caller.
        bool guarded = false;
        std::vector<std::pair<std::string, std::string>> params;
    };
    Match match(std::string_view method, std::string_view path) const;
    void route(const HttpRequest& request, const HttpReply& reply) const;

    Guards& guards_;
    std::vector<Route> routes_;
    std::vector<std::string> origins_;
    RouteHandler fallback_;
};

} // namespace nubo::server
