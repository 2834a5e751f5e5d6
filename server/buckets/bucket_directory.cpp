/*
 * Answers the bucket directory's HTTP routes: listing, creating, renaming, deleting or leaving
 * buckets, invites, the caller's agent token, members, and appending one task to a bucket. Every
 * route needs a signed-in caller, and handlers check membership or ownership through guards_
 * before they touch storage_. Whatever changes who may see a bucket also tells rooms_, so open
 * rooms drop the bucket or the member. Directory POSTs dispatch on an "action" field: import and
 * restore go to portability_ and answer through the reply callback, other actions answer at once,
 * and a body with no action creates a bucket. Invite refusals answer ok:false with a reason code;
 * other failures use errorResponse.
 */
#include "buckets/bucket_directory.h"

#include "http/json_reply.h"
#include "identity/crypto.h"
#include "rooms/validation.h"

namespace nubo::server {

namespace {

// The one directory path serves lists, creation, rename, delete and the actions; the query string
// or the body's fields choose among them.
constexpr std::string_view DIRECTORY = "/parties/user-directory/global";
// Member and task routes sit under this path, and handlers read the bucket id back with
// call.param("bucketId").
constexpr std::string_view BUCKET = "/parties/bucket-party/{bucketId:id}";

// The reply for a change that has nothing to send back.
HttpResponse ok() {
    return jsonResponse(200, Json(Json::Object{{"ok", true}}));
}

/// A refused invite: the reason the client shows, with a matching status.
HttpResponse inviteRefusal(int status, std::string_view reason) {
    return jsonResponse(status, Json(Json::Object{{"ok", false}, {"reason", reason}}));
}

// One entry of the caller's bucket list; joinedAt goes out as a 64-bit integer.
Json bucketJson(const BucketListing& bucket) {
    return Json(Json::Object{{"bucketId", bucket.bucketId},
                             {"name", bucket.name},
                             {"isOwner", bucket.isOwner},
                             {"memberCount", bucket.memberCount},
                             {"joinedAt", static_cast<std::int64_t>(bucket.joinedAt)}});
}

// The size counts bytes, not characters, so a name of multibyte letters reaches MAX_BUCKET_NAME
// sooner.
bool validBucketName(const std::string& name) {
    return !name.empty() && name.size() <= MAX_BUCKET_NAME;
}

/// The invite a body names when it is for `caller`; else the answer that refuses.
struct OwnInvite {
    // Set only when the invite exists and is addressed to the caller; otherwise refusal holds the
    // answer to send.
    std::optional<InviteRecord> invite;
    HttpResponse refusal;
};

// Checks run in order: a missing inviteId gives 400, an unknown invite 404, an invite for another
// uid 403. Accept and decline share this check.
OwnInvite findOwnInvite(Storage& storage, const Caller& caller, const Json& body) {
    const std::string* inviteId = stringField(body, "inviteId");
    if (!inviteId) {
        return {std::nullopt, errorResponse(400, "expected inviteId")};
    }
    auto invite = storage.findInvite(*inviteId);
    if (!invite) {
        return {std::nullopt, errorResponse(404, "invite not found")};
    }
    if (invite->targetUid != caller.uid) {
        return {std::nullopt, errorResponse(403, "this invite is for someone else")};
    }
    // The refusal is left default-built here, and callers read it only when invite is empty.
    return {std::move(invite), {}};
}

} // namespace

std::vector<Route> BucketDirectory::routes() {
    const std::string directory(DIRECTORY);
    const std::string tokens = directory + "/tokens";
    const std::string bucket(BUCKET);
    // The file to import travels inside a JSON text, where escapes make it longer.
    const std::size_t importBody =
        std::max(MAX_REQUEST_BODY, 2 * settings_.importLimitBytes + MAX_REQUEST_BODY);
    // Only the directory POST gets the larger body limit importBody; directoryPost then turns away
    // any oversized body that is not an import or a restore.
    return {
        {"GET", directory, Auth::Required, answer([this](const RouteCall& call) {
             // The query must match exactly: "deleted" lists deleted buckets, "invites" lists
             // invites, and anything else, empty included, lists buckets.
             const std::string_view query = requestQuery(call.request.target);
             if (query == "deleted") {
                 return portability_.listDeletedBuckets(*call.caller);
             }
             return query == "invites" ? listInvites(*call.caller) : listBuckets(*call.caller);
         })},
        {"POST", directory, Auth::Required,
         [this](const RouteCall& call, const HttpReply& reply) {
             // Answers through reply rather than a return value, because an import or restore may
             // answer after this call returns.
             directoryPost(*call.caller, call.request, reply);
         },
         importBody},
        {"PATCH", directory, Auth::Required,
         answer([this](const RouteCall& call) { return renameBucket(*call.caller, call.request); })},
        {"DELETE", directory, Auth::Required,
         answer([this](const RouteCall& call) { return deleteOrLeaveBucket(*call.caller, call.request); })},
        {"GET", tokens, Auth::Required,
         answer([this](const RouteCall& call) { return tokenInfo(*call.caller); })},
        {"POST", tokens, Auth::Required,
         answer([this](const RouteCall& call) { return generateToken(*call.caller); })},
        {"DELETE", tokens, Auth::Required,
         answer([this](const RouteCall& call) { return revokeToken(*call.caller); })},
        {"GET", bucket + "/members", Auth::Required,
         answer([this](const RouteCall& call) { return listMembers(*call.caller, call.param("bucketId")); })},
        {"POST", bucket + "/members", Auth::Required, answer([this](const RouteCall& call) {
             return addMember(*call.caller, call.param("bucketId"), call.request);
         })},
        {"DELETE", bucket + "/members/{uid}", Auth::Required, answer([this](const RouteCall& call) {
             return removeMember(*call.caller, call.param("bucketId"), call.param("uid"));
         })},
        {"POST", bucket + "/tasks", Auth::Required,
         [this](const RouteCall& call, const HttpReply& reply) {
             appendTask(*call.caller, call.param("bucketId"), call.request, reply);
         }},
        // Whatever else is asked of a bucket is answered only to a signed-in caller.
        {"", "/parties/bucket-party/*", Auth::Required,
         answer([](const RouteCall&) { return errorResponse(404, "not found"); })},
    };
}

// Lists only the buckets storage finds for the caller's uid, in the order storage returns them.
HttpResponse BucketDirectory::listBuckets(const Caller& caller) {
    Json buckets = Json::array();
    for (const auto& bucket : storage_.listBuckets(caller.uid)) {
        buckets.push(bucketJson(bucket));
    }
    return jsonResponse(200, Json(Json::Object{{"buckets", std::move(buckets)}}));
}

void BucketDirectory::directoryPost(const Caller& caller, const HttpRequest& request,
                                    const HttpReply& reply) {
    auto body = bodyObject(request);
    const Json* action = body ? body->find("action") : nullptr;
    // Import and restore are recognised before the size check, so only they may carry a body over
    // MAX_REQUEST_BODY.
    if (action && action->isString() && action->asString() == "import-bucket") {
        portability_.importBucket(caller, *body, reply);
    } else if (action && action->isString() && action->asString() == "restore-bucket") {
        portability_.restoreDeletedBucket(caller, *body, reply);
    } else if (request.body.size() > MAX_REQUEST_BODY) {
        // Only a file to import may be larger than any other request.
        reply(errorResponse(413, "request body too large (limit 1 MiB)"));
    } else {
        // directoryAction parses the body again, since this branch only learned that it is not an
        // import or a restore.
        reply(directoryAction(caller, request));
    }
}

HttpResponse BucketDirectory::directoryAction(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    if (!body) {
        return errorResponse(400, "body must be a JSON object");
    }
    // A present "action" key always picks an action, so {"action":5,"name":"x"} is refused with
    // 400 rather than creating a bucket.
    if (const Json* action = body->find("action")) {
        if (!action->isString()) {
            return errorResponse(400, "action must be a string");
        }
        const std::string& name = action->asString();
        if (name == "send-invite") {
            return sendInvite(caller, *body);
        }
        if (name == "accept-invite") {
            return acceptInvite(caller, *body);
        }
        if (name == "decline-invite") {
            return declineInvite(caller, *body);
        }
        return errorResponse(400, "unknown action");
    }
    // Without an action, the body must name a new bucket.
    const std::string* name = stringField(*body, "name");
    if (!name || !validBucketName(*name)) {
        return errorResponse(400, "name must be a text of 1 to 200 bytes");
    }
    return createBucket(caller, *name);
}

HttpResponse BucketDirectory::createBucket(const Caller& caller, const std::string& name) {
    // The new bucket gets a fresh id from ids_, the caller as owner and the current time; the
    // caller's login is passed along to storage with it.
    BucketRecord bucket{ids_.uuidV4(), name, caller.uid, clock_.now()};
    storage_.createBucket(bucket, caller.login);
    return jsonResponse(200, Json(Json::Object{{"bucketId", bucket.bucketId}, {"name", name}}));
}

HttpResponse BucketDirectory::renameBucket(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    const std::string* bucketId = body ? stringField(*body, "bucketId") : nullptr;
    const std::string* name = body ? stringField(*body, "name") : nullptr;
    if (!bucketId || !name || !validBucketName(*name)) {
        return errorResponse(400, "expected bucketId and a name of 1 to 200 bytes");
    }
    // Only the owner may rename; anyone else gets the guard's refusal with this message.
    auto member = guards_.requireMember(caller, *bucketId, Role::Owner, "only the owner can rename a bucket");
    if (!member) {
        return member.refusal;
    }
    storage_.renameBucket(*bucketId, *name);
    return ok();
}

HttpResponse BucketDirectory::deleteOrLeaveBucket(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    const std::string* bucketId = body ? stringField(*body, "bucketId") : nullptr;
    if (!bucketId) {
        return errorResponse(400, "expected bucketId");
    }
    auto member = guards_.requireMember(caller, *bucketId);
    if (!member) {
        return member.refusal;
    }
    // The caller's role decides the outcome: the owner deletes the whole bucket, and a member only
    // leaves it.
    switch (*member.role) {
    case Role::Owner:
        // Archiving comes first because deleteBucket removes what the archive would read;
        // closeBucket comes last so no room goes on serving the deleted bucket.
        portability_.archiveBeforeDelete(*bucketId);
        storage_.deleteBucket(*bucketId);
        rooms_.closeBucket(*bucketId);
        break;
    case Role::Member:
        storage_.removeMember(*bucketId, caller.uid);
        // Closes the leaving member's connections to the bucket's room once the membership row is
        // gone.
        rooms_.closeMember(*bucketId, caller.uid);
        break;
    }
    return ok();
}

HttpResponse BucketDirectory::listInvites(const Caller& caller) {
    Json invites = Json::array();
    for (const auto& invite : storage_.listInvitesFor(caller.uid)) {
        // Every field comes from storage, so bucketName and fromUsername are what the server
        // holds, not what the inviter sent.
        invites.push(Json(Json::Object{{"id", invite.id},
                                       {"bucketId", invite.bucketId},
                                       {"bucketName", invite.bucketName},
                                       {"fromUsername", invite.fromUsername},
                                       {"createdAt", static_cast<std::int64_t>(invite.createdAt)}}));
    }
    return jsonResponse(200, Json(Json::Object{{"invites", std::move(invites)}}));
}

// The key is per inviter, so each owner has INVITE_RATE_LIMIT invites per INVITE_RATE_WINDOW_MS
// across all of their buckets.
bool BucketDirectory::takeInviteAllowance(const std::string& uid) {
    return allowances_.takeAllowance("invite " + uid, INVITE_RATE_LIMIT, INVITE_RATE_WINDOW_MS, clock_.now())
        .granted;
}

HttpResponse BucketDirectory::sendInvite(const Caller& caller, const Json& body) {
    const std::string* bucketId = stringField(body, "bucketId");
    if (!bucketId) {
        return errorResponse(400, "expected bucketId");
    }
    // This refusal carries ok:false and an error text instead of the guard's own refusal.
    if (!guards_.requireMember(caller, *bucketId, Role::Owner)) {
        return jsonResponse(403, Json(Json::Object{{"ok", false}, {"error", "only the owner can invite"}}));
    }
    // The invitee is named by uid (as the client found it in the login index) or else by login; either way
    // the names stored and shown come from our own records, never from the body.
    std::optional<UserRecord> target;
    // A non-empty targetUid wins over targetUsername; an empty string counts as absent, so a body
    // naming neither gives 404 not_found.
    if (const std::string* uid = stringField(body, "targetUid"); uid && !uid->empty()) {
        target = storage_.findUser(*uid);
    } else if (const std::string* login = stringField(body, "targetUsername"); login && !login->empty()) {
        target = storage_.findUserByLogin(*login);
    }
    if (!target) {
        return inviteRefusal(404, "not_found");
    }
    if (target->uid == caller.uid) {
        return inviteRefusal(400, "self_invite");
    }
    if (storage_.memberRole(*bucketId, target->uid)) {
        return inviteRefusal(409, "already_member");
    }
    if (storage_.hasPendingInvite(*bucketId, target->uid)) {
        return inviteRefusal(409, "already_invited");
    }
    // The allowance is taken only after every other check passes, so invites refused as self,
    // member or duplicate use none of it.
    if (!takeInviteAllowance(caller.uid)) {
        return inviteRefusal(429, "rate_limited");
    }
    InviteRecord invite;
    invite.id = ids_.uuidV4();
    invite.bucketId = *bucketId;
    invite.fromUid = caller.uid;
    invite.targetUid = target->uid;
    invite.createdAt = clock_.now();
    storage_.createInvite(invite);
    return jsonResponse(200, Json(Json::Object{{"ok", true}, {"inviteId", invite.id}}));
}

HttpResponse BucketDirectory::acceptInvite(const Caller& caller, const Json& body) {
    auto own = findOwnInvite(storage_, caller, body);
    if (!own.invite) {
        return own.refusal;
    }
    // acceptInvite can still fail if the invite was removed after findOwnInvite read it, for
    // example by a decline at the same moment; that answers 404.
    if (!storage_.acceptInvite(own.invite->id, caller.login, clock_.now())) {
        return errorResponse(404, "invite not found");
    }
    return jsonResponse(200, Json(Json::Object{{"ok", true}, {"bucketId", own.invite->bucketId}}));
}

HttpResponse BucketDirectory::declineInvite(const Caller& caller, const Json& body) {
    auto own = findOwnInvite(storage_, caller, body);
    if (!own.invite) {
        return own.refusal;
    }
    // Deleting needs no result check, because findOwnInvite has just shown the invite exists and
    // belongs to the caller.
    storage_.deleteInvite(own.invite->id);
    return ok();
}

HttpResponse BucketDirectory::tokenInfo(const Caller& caller) {
    auto info = storage_.agentToken(caller.uid);
    if (!info) {
        return jsonResponse(200, Json(Json::Object{{"exists", false}}));
    }
    // lastUsed is null until the token has been used.
    Json lastUsed = info->lastUsed ? Json(static_cast<std::int64_t>(*info->lastUsed)) : Json(nullptr);
    return jsonResponse(200, Json(Json::Object{{"exists", true},
                                               {"createdAt", static_cast<std::int64_t>(info->createdAt)},
                                               {"lastUsed", std::move(lastUsed)}}));
}

HttpResponse BucketDirectory::generateToken(const Caller& caller) {
    // Shown once in this reply; only its hash is kept, so it cannot be shown again.
    std::string token = "nubo_" + randomAlphanumeric(32);
    // The same time is stored with the hash and sent back, so tokenInfo reports the createdAt this
    // reply showed.
    TimeMs now = clock_.now();
    storage_.setAgentToken(caller.uid, sha256Hex(token), now);
    HttpResponse response = jsonResponse(
        200, Json(Json::Object{{"token", token}, {"createdAt", static_cast<std::int64_t>(now)}}));
    // Keeps the one copy of the plain token out of any cache between the server and the client.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse BucketDirectory::revokeToken(const Caller& caller) {
    storage_.deleteAgentToken(caller.uid);
    return ok();
}

// Any member may list the members, not only the owner.
HttpResponse BucketDirectory::listMembers(const Caller& caller, const std::string& bucketId) {
    if (auto member = guards_.requireMember(caller, bucketId); !member) {
        return member.refusal;
    }
    Json members = Json::array();
    for (const auto& member : storage_.listMembers(bucketId)) {
        members.push(Json(Json::Object{{"uid", member.uid},
                                       {"role", roleName(member.role)},
                                       {"username", member.username},
                                       {"joined_at", static_cast<std::int64_t>(member.joinedAt)}}));
    }
    return jsonResponse(200, Json(Json::Object{{"members", std::move(members)}}));
}

HttpResponse BucketDirectory::addMember(const Caller& caller, const std::string& bucketId,
                                        const HttpRequest& request) {
    // The owner's membership is made with the bucket; this request only confirms it, so it is accepted
    // for the caller's own uid on a bucket the caller owns and changes nothing.
    auto body = bodyObject(request);
    const std::string* uid = body ? stringField(*body, "uid") : nullptr;
    if (!uid) {
        return errorResponse(400, "expected uid");
    }
    // A non-owner is told that members join through invites, the same message as an owner naming
    // another uid.
    auto member = guards_.requireMember(caller, bucketId, Role::Owner, "members join through invites");
    if (!member) {
        return member.refusal;
    }
    if (*uid != caller.uid) {
        return errorResponse(403, "members join through invites");
    }
    return ok();
}

HttpResponse BucketDirectory::removeMember(const Caller& caller, const std::string& bucketId,
                                           const std::string& uid) {
    auto member = guards_.requireMember(caller, bucketId);
    if (!member) {
        return member.refusal;
    }
    const bool owner = *member.role == Role::Owner;
    // The owner may remove others but not themselves; deleting the bucket is the only way out for
    // the owner.
    if (uid == caller.uid && owner) {
        return errorResponse(400, "the owner cannot leave; delete the bucket instead");
    }
    // A plain member may remove only their own uid, which is leaving the bucket.
    if (uid != caller.uid && !owner) {
        return errorResponse(403, "only the owner can remove members");
    }
    // False means the uid held no membership in this bucket, so nothing is closed.
    if (!storage_.removeMember(bucketId, uid)) {
        return errorResponse(404, "not a member of this bucket");
    }
    rooms_.closeMember(bucketId, uid);
    return ok();
}

void BucketDirectory::appendTask(const Caller& caller, const std::string& bucketId,
                                 const HttpRequest& request, const HttpReply& reply) {
    // Any member may append, owner or not.
    if (auto member = guards_.requireMember(caller, bucketId); !member) {
        reply(member.refusal);
        return;
    }
    auto body = parseJson(request.body);
    if (!body) {
        reply(errorResponse(400, "body must be a task record"));
        return;
    }
    // checkTask answers an empty text when the record fits ROOM_LIMITS; otherwise its text becomes
    // the 400 message.
    if (auto problem = checkTask(*body.value, ROOM_LIMITS); !problem.empty()) {
        reply(errorResponse(400, problem));
        return;
    }
    // The room appends the task and later calls back with an error text, empty on success; the
    // change is credited to the caller's uid.
    rooms_.appendTask(
        bucketId, std::move(*body.value),
        [reply](const std::string& error) { reply(error.empty() ? ok() : errorResponse(500, error)); },
        ChangeAuthor{caller.uid, false});
}

} // namespace nubo::server
