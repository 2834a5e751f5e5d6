#pragma once

// The HTTP API: sign-in, the user directory (buckets, invites, agent tokens) and the bucket endpoints
// (members, tasks). Every handler checks the caller's identity and membership itself; the transport only
// frames requests.

#include "base/json.h"
#include "core/host.h"
#include "http/api_types.h"
#include "identity/auth.h"
#include "settings.h"
#include "storage/storage.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace nubo::server {

class IdentityApi;
class RoomHub;
class McpEndpoint;
class PortabilityApi;

/// Invites one owner may send in a sliding window, so an account cannot flood others' inboxes.
inline constexpr int INVITE_RATE_LIMIT = 20;
inline constexpr TimeMs INVITE_RATE_WINDOW_MS = 10 * 60 * 1000;

/// Limits on what a bucket's name may hold.
inline constexpr std::size_t MAX_BUCKET_NAME = 200;

class Api {
public:
    Api(const Settings& settings, Storage& storage, AuthService& auth, const Clock& clock, IdSource& ids,
        std::vector<std::string> allowedOrigins)
        : settings_(settings), storage_(storage), auth_(auth), clock_(clock), ids_(ids),
          allowedOrigins_(std::move(allowedOrigins)) {}

    /// Replaces the origins that may call the API from a page (the own origin is known only once bound).
    void setAllowedOrigins(std::vector<std::string> origins) { allowedOrigins_ = std::move(origins); }

    /// The account services (sign-in, profiles, flags); until wired in, their paths are not found.
    void setIdentity(IdentityApi* identity) { identity_ = identity; }

    /// Rooms are wired in after construction; until then nothing reaches a room.
    void setRoomHub(RoomHub* rooms) { rooms_ = rooms; }

    /// The assistants' endpoint at /mcp; without it /mcp is not found.
    void setMcp(McpEndpoint* mcp) { mcp_ = mcp; }

    /// Export, import and history; without it those paths are not found.
    void setPortability(PortabilityApi* portability) { portability_ = portability; }

    /// The largest body a request to `target` may carry: imports take files up to the import limit.
    std::size_t bodyLimit(const std::string& method, const std::string& target) const;

    /// Answers one request; `reply` is called exactly once.
    void handle(const HttpRequest& request, const HttpReply& reply);

    /// True for an Origin header the API accepts (absent counts as allowed: only browsers send one).
    bool originAllowed(const std::string& origin) const;

private:
    struct Caller {
        std::string uid;
        std::string login;
    };

    void route(const HttpRequest& request, const HttpReply& reply);
    std::optional<Caller> authenticate(const HttpRequest& request) const;

    HttpResponse listBuckets(const Caller& caller);
    HttpResponse directoryPost(const Caller& caller, const HttpRequest& request);
    HttpResponse createBucket(const Caller& caller, const std::string& name);
    HttpResponse renameBucket(const Caller& caller, const HttpRequest& request);
    HttpResponse deleteOrLeaveBucket(const Caller& caller, const HttpRequest& request);
    HttpResponse listInvites(const Caller& caller);
    HttpResponse sendInvite(const Caller& caller, const Json& body);
    HttpResponse answerInvite(const Caller& caller, const Json& body, bool accept);
    HttpResponse tokenInfo(const Caller& caller);
    HttpResponse generateToken(const Caller& caller);
    HttpResponse revokeToken(const Caller& caller);

    HttpResponse listMembers(const Caller& caller, const std::string& bucketId);
    HttpResponse addMember(const Caller& caller, const std::string& bucketId, const HttpRequest& request);
    HttpResponse removeMember(const Caller& caller, const std::string& bucketId, const std::string& uid);
    void appendTask(const Caller& caller, const std::string& bucketId, const HttpRequest& request,
                    const HttpReply& reply);

    bool takeInviteAllowance(const std::string& uid);

    const Settings& settings_;
    Storage& storage_;
    AuthService& auth_;
    const Clock& clock_;
    IdSource& ids_;
    std::vector<std::string> allowedOrigins_;
    RoomHub* rooms_ = nullptr;
    IdentityApi* identity_ = nullptr;
    McpEndpoint* mcp_ = nullptr;
    PortabilityApi* portability_ = nullptr;

    std::mutex inviteMutex_;
    std::map<std::string, std::deque<TimeMs>> inviteTimes_;
};

} // namespace nubo::server
