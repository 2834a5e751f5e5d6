/*
 * Matches request paths against the route table and answers what every route shares. handle checks
 * the origin, answers OPTIONS itself, and wraps the reply so that later answers carry CORS headers
 * and exceptions become 503 or 500. route asks match for the first fitting route, then picks the
 * fallback, a 401, a 405 or the handler. bodyLimit reuses match to bound a body by its route.
 */
#include "http/router.h"

#include "http/json_reply.h"
#include "storage/storage.h"
#include "sync/room_limits.h"

#include <algorithm>
#include <cstdio>

namespace nubo::server {

namespace {

/// The path's segments after the leading "/"; "/a/b/" gives "a", "b", "".
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> segments;
    // A path without a leading "/" gives no segments; the root "/" gives one empty segment.
    if (path.empty() || path.front() != '/') {
        return segments;
    }
    std::size_t start = 1;
    for (;;) {
        auto slash = path.find('/', start);
        // Example: "/a/b" finds a slash at 2 and pushes "a", then from 3 finds none and pushes
        // "b".
        segments.push_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) {
            return segments;
        }
        start = slash + 1;
    }
}

bool isPrefixPattern(std::string_view pattern) {
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "/*";
}

/// Matches `path` against `pattern`, collecting the values of its `{name}` segments and of `*`.
bool matchPattern(std::string_view pattern, std::string_view path,
                  std::vector<std::pair<std::string, std::string>>& params) {
    auto wanted = segmentsOf(pattern);
    auto given = segmentsOf(path);
    const bool prefix = !wanted.empty() && wanted.back() == "*";
    if (prefix ? given.size() < wanted.size() : given.size() != wanted.size()) {
        return false;
    }
    params.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::string_view want = wanted[i];
        if (prefix && i + 1 == wanted.size()) {
            // Everything from this segment on, slashes included.
            std::size_t offset = static_cast<std::size_t>(given[i].data() - path.data());
            params.emplace_back("*", std::string(path.substr(offset)));
            return true;
        }
        if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
            std::string_view name = want.substr(1, want.size() - 2);
            bool idOnly = false;
            // A ":id" suffix, as in "{bucket:id}", also demands isValidId; any other suffix is
            // dropped unchecked.
            if (auto colon = name.find(':'); colon != std::string_view::npos) {
                idOnly = name.substr(colon + 1) == "id";
                name = name.substr(0, colon);
            }
            // Empty segments never bind, so "/files/" does not match "/files/{name}".
            if (given[i].empty() || (idOnly && !isValidId(given[i]))) {
                return false;
            }
            params.emplace_back(std::string(name), std::string(given[i]));
        } else if (want != given[i]) {
            return false;
        }
    }
    return true;
}

HttpResponse withCors(HttpResponse response, const std::string& origin) {
    if (!origin.empty()) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

} // namespace

const std::string& RouteCall::param(std::string_view name) const {
    static const std::string NONE;
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return NONE;
}

// stable_partition keeps the listed order within each group, so the earlier of two matching whole
// patterns wins.
Router::Router(Guards& guards, std::vector<Route> routes, std::vector<std::string> origins,
               RouteHandler fallback)
    : guards_(guards), routes_(std::move(routes)), origins_(std::move(origins)),
      fallback_(std::move(fallback)) {
    // Prefix patterns answer only what no whole pattern has: keep them last.
    std::stable_partition(routes_.begin(), routes_.end(),
                          [](const Route& route) { return !isPrefixPattern(route.pattern); });
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    Match found;
    std::vector<std::pair<std::string, std::string>> params;
    bool wholeMatched = false;
    for (const auto& route : routes_) {
        const bool prefix = isPrefixPattern(route.pattern);
        // Routes after this point are all prefix patterns, so once a whole pattern has matched,
        // none of them can add a route, pathKnown or guarded.
        if (prefix && wholeMatched) {
            break;
        }
        if (!matchPattern(route.pattern, path, params)) {
            continue;
        }
        wholeMatched = wholeMatched || !prefix;
        found.pathKnown = true;
        // guarded gathers Auth::Required over every matching route, whatever its method.
        found.guarded = found.guarded || route.auth == Auth::Required;
        // The first match whose method fits, or that takes all methods, is chosen; later matches
        // still feed the flags.
        if (!found.route && (route.method.empty() || route.method == method)) {
            found.route = &route;
            found.params = params;
        }
    }
    return found;
}

bool Router::originAllowed(std::string_view origin) const {
    return origin.empty() || std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

std::size_t Router::bodyLimit(std::string_view method, std::string_view target) const {
    Match found = match(method, requestPath(target));
    return found.route ? found.route->bodyLimit : MAX_REQUEST_BODY;
}

std::size_t Router::largestBodyLimit() const {
    // Starts from the default, so the result is never below MAX_REQUEST_BODY.
    std::size_t largest = MAX_REQUEST_BODY;
    for (const auto& route : routes_) {
        largest = std::max(largest, route.bodyLimit);
    }
    return largest;
}

void Router::handle(const HttpRequest& request, const HttpReply& reply) const {
    // Checked before preflights, so a disallowed page gets a 403 with no CORS headers.
    if (!originAllowed(request.origin)) {
        reply(errorResponse(403, "origin not allowed"));
        return;
    }
    if (request.method == "OPTIONS") {
        HttpResponse preflight;
        preflight.status = 204;
        preflight.contentType.clear();
        preflight.headers = {
            {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type, MCP-Protocol-Version"},
            {"Access-Control-Max-Age", "600"}};
        reply(withCors(std::move(preflight), request.origin));
        return;
    }
    // CORS headers go on every answer to an allowed page; the origin is copied because answers that wait
    // for a commit are written after `request` is gone.
    HttpReply corsReply = [reply, origin = request.origin](HttpResponse response) {
        reply(withCors(std::move(response), origin));
    };
    try {
        // Only exceptions thrown while route runs are caught; an answer given later through
        // corsReply is outside this try.
        route(request, corsReply);
    } catch (const StorageUnavailable& error) {
        // Not this request's fault: a load balancer may try another instance, a client again later.
        std::fprintf(stderr, "nubo-server: %s %s: %s\n", request.method.c_str(),
                     std::string(requestPath(request.target)).c_str(), error.what());
        corsReply(unavailableResponse());
    } catch (const std::exception& error) {
        // The path only: queries may carry secrets.
        std::fprintf(stderr, "nubo-server: %s %s failed: %s\n", request.method.c_str(),
                     std::string(requestPath(request.target)).c_str(), error.what());
        corsReply(errorResponse(500, "internal error"));
    }
}

void Router::route(const HttpRequest& request, const HttpReply& reply) const {
    Match found = match(request.method, requestPath(request.target));
    // Unknown paths go to the fallback with no caller and no params, before any sign-in check.
    if (!found.pathKnown) {
        fallback_(RouteCall{request, nullptr, {}}, reply);
        return;
    }
    std::optional<Caller> caller;
    // A chosen route's own auth decides; without one (another method) the path's guarded flag
    // does, so 401 comes before 405.
    if (found.route ? found.route->auth == Auth::Required : found.guarded) {
        caller = guards_.requireCaller(request);
        if (!caller) {
            reply(signInRequired());
            return;
        }
    }
    if (!found.route) {
        reply(errorResponse(405, "method not allowed"));
        return;
    }
    // caller lives in this frame; the pointer, like the RouteCall, is valid only while the handler
    // runs.
    found.route->handler(RouteCall{request, caller ? &*caller : nullptr, std::move(found.params)}, reply);
}

} // namespace nubo::server
