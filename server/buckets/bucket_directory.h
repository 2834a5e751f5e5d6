#pragma once

// The user directory: a member's buckets (create, rename, delete or leave), invites between users, the
// members of a bucket, the user's agent token, and tasks added over HTTP. Sign-in and membership are
// checked by the guards; the rules of who may do what are here.

#include "core/host.h"
#include "http/guards.h"
#include "http/router.h"
#include "portability/portability_api.h"
#include "rooms/room_hub.h"
#include "settings.h"
#include "storage/identity_store.h"
#include "storage/storage.h"

#include <string>
#include <vector>

namespace nubo::server {

/// Invites one owner may send in a sliding window, so an account cannot flood others' inboxes. Counted in
/// the database, so the limit holds across every server and a restart.
inline constexpr int INVITE_RATE_LIMIT = 20;
inline constexpr TimeMs INVITE_RATE_WINDOW_MS = 10 * 60 * 1000;

/// Limits on what a bucket's name may hold.
inline constexpr std::size_t MAX_BUCKET_NAME = 200;

class BucketDirectory {
public:
    BucketDirectory(const Settings& settings, Storage& storage, IdentityStore& allowances,
                    const Guards& guards, RoomHub& rooms, PortabilityApi& portability, const Clock& clock,
                    IdSource& ids)
        : settings_(settings), storage_(storage), allowances_(allowances), guards_(guards), rooms_(rooms),
          portability_(portability), clock_(clock), ids_(ids) {}

    /// The directory's routes and the bucket resources it answers (members, tasks).
    std::vector<Route> routes();

private:
    HttpResponse listBuckets(const Caller& caller);
    void directoryPost(const Caller& caller, const HttpRequest& request, const HttpReply& reply);
    HttpResponse directoryAction(const Caller& caller, const HttpRequest& request);
    HttpResponse createBucket(const Caller& caller, const std::string& name);
    HttpResponse renameBucket(const Caller& caller, const HttpRequest& request);
    HttpResponse deleteOrLeaveBucket(const Caller& caller, const HttpRequest& request);
    HttpResponse listInvites(const Caller& caller);
    HttpResponse sendInvite(const Caller& caller, const Json& body);
    HttpResponse acceptInvite(const Caller& caller, const Json& body);
    HttpResponse declineInvite(const Caller& caller, const Json& body);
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
    IdentityStore& allowances_;
    const Guards& guards_;
    RoomHub& rooms_;
    PortabilityApi& portability_;
    const Clock& clock_;
    IdSource& ids_;
};

} // namespace nubo::server
