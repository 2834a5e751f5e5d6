/*
 * Serves the HTTP API. handle checks the page's origin, answers CORS preflights and wraps every
 * later answer in CORS headers; it also turns an exception thrown during routing into a 500. route
 * dispatches in a fixed order: health check, the identity handler, MCP, OAuth probes and static
 * files, then the signed-in paths. Those are the directory (bucket list, invites, create, rename,
 * delete, import, restore), its agent-token subpath, and the per-bucket paths. Handlers check
 * membership and role through storage_, tell rooms_ about removed members or deleted buckets, and
 * hand import, restore and other bucket resources to portability_ when it is set. Replies go
 * through a callback, which appendTask calls only after the room answers.
 */
#include "http/api.h"

#include "http/api_json.h"
#include "http/api_static.h"
#include "identity/crypto.h"
#include "identity/identity_api.h"
#include "mcp/endpoint.h"
#include "portability/portability_api.h"
#include "rooms/room_hub.h"
#include "rooms/validation.h"

#include <cstdio>

namespace nubo::server {

namespace {

// Bucket listing, invites, bucket create, rename and delete, import and restore all share this
// path, told apart by method, query and body action. The token endpoint is this path plus
// "/tokens".
constexpr std::string_view DIRECTORY = "/parties/user-directory/global";
// The trailing slash makes whatever follows the bucket id and then the resource.
constexpr std::string_view BUCKET_PARTY = "/parties/bucket-party/";

HttpResponse ok() {
    return jsonResponse(200, Json(Json::Object{{"ok", true}}));
}

/// A refused invite: the reason the client shows, with a matching status.
HttpResponse inviteRefusal(int status, std::string_view reason) {
    return jsonResponse(status, Json(Json::Object{{"ok", false}, {"reason", reason}}));
}

// Takes the whole target when there is no '?', since find then yields npos and substr takes
// everything.
std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

// The query is not decoded or split, so callers compare it whole: "deleted" matches, but
// "deleted&x" does not.
std::string queryOf(const std::string& target) {
    auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

Json bucketJson(const BucketListing& bucket) {
    return Json(Json::Object{{"bucketId", bucket.bucketId},
                             {"name", bucket.name},
                             {"isOwner", bucket.isOwner},
                             {"memberCount", bucket.memberCount},
                             {"joinedAt", static_cast<std::int64_t>(bucket.joinedAt)}});
}

// Counts bytes, not characters.
bool validBucketName(const std::string& name) {
    return !name.empty() && name.size() <= MAX_BUCKET_NAME;
}

} // namespace

// Decides how large a body may be before it is read. Only POSTs get more room, and only when
// portability_ is set. Example: with importLimitBytes at 10,000,000, the directory allows
// 20,000,000 plus MAX_REQUEST_BODY, and a bucket's import allows 10,000,001.
std::size_t Api::bodyLimit(const std::string& method, const std::string& target) const {
    if (!portability_ || method != "POST") {
        return MAX_REQUEST_BODY;
    }
    const std::string path = pathOf(target);
    if (path == DIRECTORY) {
        // The file travels inside a JSON text, where escapes make it longer.
        return std::max(MAX_REQUEST_BODY, 2 * settings_.importLimitBytes + MAX_REQUEST_BODY);
    }
    constexpr std::string_view IMPORT = "/import";
    // The size test keeps the suffix comparison in range. The bucket id is not checked here; route
    // checks it later.
    if (path.compare(0, BUCKET_PARTY.size(), BUCKET_PARTY) == 0 && path.size() > IMPORT.size() &&
        path.compare(path.size() - IMPORT.size(), IMPORT.size(), IMPORT) == 0) {
        // One byte over the limit still reaches the handler, which refuses it with the import's own words.
        return std::max(MAX_REQUEST_BODY, settings_.importLimitBytes + 1);
    }
    return MAX_REQUEST_BODY;
}

// A request without an Origin header is let through. Any other origin must equal a listed one
// exactly, character for character.
bool Api::originAllowed(const std::string& origin) const {
    if (origin.empty()) {
        return true;
    }
    for (const auto& allowed : allowedOrigins_) {
        if (allowed == origin) {
            return true;
        }
    }
    return false;
}

// A refused origin gets its 403 before any routing, and without CORS headers.
void Api::handle(const HttpRequest& request, const HttpReply& reply) {
    // CORS headers go on every answer to an allowed page; other origins get no grant at all.
    // The origin is copied: answers that wait for a commit are written after `request` is gone.
    auto withCors = [origin = request.origin](HttpResponse response) {
        // Vary: Origin keeps caches from serving one origin's grant to another.
        if (!origin.empty()) {
            response.headers.emplace_back("Access-Control-Allow-Origin", origin);
            response.headers.emplace_back("Vary", "Origin");
        }
        return response;
    };
    if (!originAllowed(request.origin)) {
        reply(errorResponse(403, "origin not allowed"));
        return;
    }
    // Preflights need no sign-in. The answer has no body or content type, and Max-Age 600 lets the
    // browser reuse it for ten minutes.
    if (request.method == "OPTIONS") {
        HttpResponse preflight;
        preflight.status = 204;
        preflight.contentType.clear();
        preflight.headers = {
            {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type, MCP-Protocol-Version"},
            {"Access-Control-Max-Age", "600"}};
        reply(withCors(std::move(preflight)));
        return;
    }
    // Captures `reply` and `withCors` by value, so it stays usable after handle returns, for
    // answers written later.
    auto corsReply = [reply, withCors](HttpResponse response) { reply(withCors(std::move(response))); };
    // Only exceptions thrown while route itself runs reach this handler; the log line carries the
    // method and path, and the client sees a plain 500.
    try {
        route(request, corsReply);
    } catch (const std::exception& error) {
        // The path only: queries may carry secrets.
        std::fprintf(stderr, "nubo-server: %s %s failed: %s\n", request.method.c_str(),
                     pathOf(request.target).c_str(), error.what());
        corsReply(errorResponse(500, "internal error"));
    }
}

// A missing Authorization header and a token that fails verification both yield nothing. The
// caller's uid and login come from the verified claims.
std::optional<Api::Caller> Api::authenticate(const HttpRequest& request) const {
    auto token = bearerToken(request.authorization);
    auto claims = token ? auth_.verify(*token) : std::nullopt;
    if (!claims) {
        return std::nullopt;
    }
    return Caller{claims->uid, claims->login};
}

// Everything before the sign-in check answers without a token. The identity handler goes first and
// keeps any request it reports as taken.
void Api::route(const HttpRequest& request, const HttpReply& reply) {
    const std::string path = pathOf(request.target);
    const std::string& method = request.method;

    // Answers only GET; any other method gets 405.
    if (path == "/healthz") {
        reply(method == "GET" ? ok() : errorResponse(405, "method not allowed"));
        return;
    }
    if (identity_ && identity_->handle(request, reply)) {
        return;
    }

    if (path == "/mcp" && mcp_) {
        mcp_->handle(request, reply);
        return;
    }
    // rfind with position 0 is a prefix test.
    if (path.rfind("/.well-known/oauth-", 0) == 0) {
        // Assistants probe for OAuth first; a plain JSON 404 makes them use the configured header.
        reply(errorResponse(404, "no OAuth here: send the agent token as Authorization: Bearer nubo_…"));
        return;
    }

    const bool directory = path == DIRECTORY;
    const bool tokens = path == std::string(DIRECTORY) + "/tokens";
    const bool bucketParty = path.compare(0, BUCKET_PARTY.size(), BUCKET_PARTY) == 0;
    if (!directory && !tokens && !bucketParty) {
        // Only GET and HEAD read files, and only when webDir is set. Directory and bucket paths
        // never reach this branch, so they are never served as files.
        if ((method == "GET" || method == "HEAD") && !settings_.webDir.empty()) {
            if (auto file = serveStatic(settings_.webDir, path)) {
                reply(std::move(*file));
                return;
            }
        }
        reply(errorResponse(404, "not found"));
        return;
    }
    // Only the directory, token and bucket paths require sign-in.
    auto caller = authenticate(request);
    if (!caller) {
        reply(errorResponse(401, "sign-in required"));
        return;
    }

    if (directory) {
        if (method == "GET") {
            const std::string query = queryOf(request.target);
            // Without portability_, the "deleted" query falls through to the plain bucket list.
            if (query == "deleted" && portability_) {
                reply(portability_->listDeletedBuckets({caller->uid, caller->login}));
            } else {
                reply(query == "invites" ? listInvites(*caller) : listBuckets(*caller));
            }
        } else if (method == "POST") {
            // The body is parsed here only when portability_ is set. Otherwise `action` stays null
            // and directoryPost parses the body itself.
            auto body = portability_ ? bodyObject(request) : std::nullopt;
            const Json* action = body ? body->find("action") : nullptr;
            if (action && action->isString() && action->asString() == "import-bucket") {
                portability_->importBucket({caller->uid, caller->login}, *body, reply);
            } else if (action && action->isString() && action->asString() == "restore-bucket") {
                portability_->restoreDeletedBucket({caller->uid, caller->login}, *body, reply);
            } else if (request.body.size() > MAX_REQUEST_BODY) {
                // Only a file to import may be larger than any other request.
                reply(errorResponse(413, "request body too large (limit 1 MiB)"));
            } else {
                reply(directoryPost(*caller, request));
            }
        } else if (method == "PATCH") {
            reply(renameBucket(*caller, request));
        } else if (method == "DELETE") {
            reply(deleteOrLeaveBucket(*caller, request));
        } else {
            reply(errorResponse(405, "method not allowed"));
        }
        return;
    }
    if (tokens) {
        if (method == "GET") {
            reply(tokenInfo(*caller));
        } else if (method == "POST") {
            reply(generateToken(*caller));
        } else if (method == "DELETE") {
            reply(revokeToken(*caller));
        } else {
            reply(errorResponse(405, "method not allowed"));
        }
        return;
    }

    // /parties/bucket-party/<bucketId>/<resource>[/<uid>]
    std::string rest = path.substr(BUCKET_PARTY.size());
    auto slash = rest.find('/');
    std::string bucketId = rest.substr(0, slash);
    // With no slash the resource is empty. It then goes to portability_, or else gets a 404.
    std::string resource = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // A malformed id gets 404 before any storage lookup.
    if (!isValidId(bucketId)) {
        reply(errorResponse(404, "not found"));
        return;
    }
    if (resource == "members") {
        if (method == "GET") {
            reply(listMembers(*caller, bucketId));
        } else if (method == "POST") {
            reply(addMember(*caller, bucketId, request));
        } else {
            reply(errorResponse(405, "method not allowed"));
        }
    } else if (resource.rfind("members/", 0) == 0 && resource.size() > 8 &&
               resource.find('/', 8) == std::string::npos) {
        reply(method == "DELETE" ? removeMember(*caller, bucketId, resource.substr(8))
                                 : errorResponse(405, "method not allowed"));
    } else if (resource == "tasks") {
        if (method == "POST") {
            appendTask(*caller, bucketId, request, reply);
        } else {
            reply(errorResponse(405, "method not allowed"));
        }
    } else if (portability_ &&
               portability_->handleBucket({caller->uid, caller->login}, bucketId, resource, request, reply)) {
        return;
    } else {
        reply(errorResponse(404, "not found"));
    }
}

HttpResponse Api::listBuckets(const Caller& caller) {
    Json buckets = Json::array();
    for (const auto& bucket : storage_.listBuckets(caller.uid)) {
        buckets.push(bucketJson(bucket));
    }
    return jsonResponse(200, Json(Json::Object{{"buckets", std::move(buckets)}}));
}

// A body with an action carries invites; one without an action creates a bucket from `name`. An
// action that is not a string is refused, not ignored.
HttpResponse Api::directoryPost(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    if (!body) {
        return errorResponse(400, "body must be a JSON object");
    }
    if (const Json* action = body->find("action")) {
        if (!action->isString()) {
            return errorResponse(400, "action must be a string");
        }
        const std::string& name = action->asString();
        if (name == "send-invite") {
            return sendInvite(caller, *body);
        }
        if (name == "accept-invite" || name == "decline-invite") {
            return answerInvite(caller, *body, name == "accept-invite");
        }
        return errorResponse(400, "unknown action");
    }
    const std::string* name = stringField(*body, "name");
    if (!name || !validBucketName(*name)) {
        return errorResponse(400, "name must be a text of 1 to 200 bytes");
    }
    return createBucket(caller, *name);
}

// The new id comes from uuidV4, and the caller's login goes to storage along with the bucket.
HttpResponse Api::createBucket(const Caller& caller, const std::string& name) {
    BucketRecord bucket{ids_.uuidV4(), name, caller.uid, clock_.now()};
    storage_.createBucket(bucket, caller.login);
    return jsonResponse(200, Json(Json::Object{{"bucketId", bucket.bucketId}, {"name", name}}));
}

// A non-member gets 403 when the bucket exists and 404 when it does not. This is the same split
// listMembers, addMember, removeMember and appendTask use.
HttpResponse Api::renameBucket(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    const std::string* bucketId = body ? stringField(*body, "bucketId") : nullptr;
    const std::string* name = body ? stringField(*body, "name") : nullptr;
    if (!bucketId || !name || !validBucketName(*name)) {
        return errorResponse(400, "expected bucketId and a name of 1 to 200 bytes");
    }
    auto role = storage_.memberRole(*bucketId, caller.uid);
    if (!role) {
        return errorResponse(storage_.findBucket(*bucketId) ? 403 : 404, "not a member of this bucket");
    }
    if (*role != "owner") {
        return errorResponse(403, "only the owner can rename a bucket");
    }
    storage_.renameBucket(*bucketId, *name);
    return ok();
}

// The owner deletes the bucket, and anyone else leaves it. Archiving runs before the delete so the
// bucket is still stored to be read. Rooms are closed only after storage has changed.
HttpResponse Api::deleteOrLeaveBucket(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    const std::string* bucketId = body ? stringField(*body, "bucketId") : nullptr;
    if (!bucketId) {
        return errorResponse(400, "expected bucketId");
    }
    auto role = storage_.memberRole(*bucketId, caller.uid);
    if (!role) {
        return errorResponse(storage_.findBucket(*bucketId) ? 403 : 404, "not a member of this bucket");
    }
    if (*role == "owner") {
        if (portability_) {
            portability_->archiveBeforeDelete(*bucketId);
        }
        storage_.deleteBucket(*bucketId);
        if (rooms_) {
            rooms_->closeBucket(*bucketId);
        }
    } else {
        storage_.removeMember(*bucketId, caller.uid);
        if (rooms_) {
            rooms_->closeMember(*bucketId, caller.uid);
        }
    }
    return ok();
}

HttpResponse Api::listInvites(const Caller& caller) {
    Json invites = Json::array();
    for (const auto& invite : storage_.listInvitesFor(caller.uid)) {
        invites.push(Json(Json::Object{{"id", invite.id},
                                       {"bucketId", invite.bucketId},
                                       {"bucketName", invite.bucketName},
                                       {"fromUsername", invite.fromUsername},
                                       {"createdAt", static_cast<std::int64_t>(invite.createdAt)}}));
    }
    return jsonResponse(200, Json(Json::Object{{"invites", std::move(invites)}}));
}

// Keeps a sliding window of accepted invite times per uid, under inviteMutex_. A time t stops
// counting once now reaches t + INVITE_RATE_WINDOW_MS. Refused attempts are not recorded, so they
// do not use up the allowance.
bool Api::takeInviteAllowance(const std::string& uid) {
    std::lock_guard lock(inviteMutex_);
    TimeMs now = clock_.now();
    auto& times = inviteTimes_[uid];
    while (!times.empty() && times.front() <= now - INVITE_RATE_WINDOW_MS) {
        times.pop_front();
    }
    if (static_cast<int>(times.size()) >= INVITE_RATE_LIMIT) {
        return false;
    }
    times.push_back(now);
    return true;
}

// Checks run from cheapest refusal to the rate limit, so an invite refused for another reason does
// not use up the allowance. The owner check answers with an "error" key; the later refusals use a
// "reason" key that the client shows.
HttpResponse Api::sendInvite(const Caller& caller, const Json& body) {
    const std::string* bucketId = stringField(body, "bucketId");
    if (!bucketId) {
        return errorResponse(400, "expected bucketId");
    }
    auto role = storage_.memberRole(*bucketId, caller.uid);
    if (!role || *role != "owner") {
        return jsonResponse(403, Json(Json::Object{{"ok", false}, {"error", "only the owner can invite"}}));
    }
    // The invitee is named by uid (as the client found it in the login index) or else by login; either way
    // the names stored and shown come from our own records, never from the body.
    std::optional<UserRecord> target;
    // A non-empty targetUid wins over targetUsername when both are sent.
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

// Only the invitee may answer. Accepting can still fail with 404 when storage no longer finds the
// invite to accept. Declining just deletes it.
HttpResponse Api::answerInvite(const Caller& caller, const Json& body, bool accept) {
    const std::string* inviteId = stringField(body, "inviteId");
    if (!inviteId) {
        return errorResponse(400, "expected inviteId");
    }
    auto invite = storage_.findInvite(*inviteId);
    if (!invite) {
        return errorResponse(404, "invite not found");
    }
    if (invite->targetUid != caller.uid) {
        return errorResponse(403, "this invite is for someone else");
    }
    if (accept) {
        if (!storage_.acceptInvite(*inviteId, caller.login, clock_.now())) {
            return errorResponse(404, "invite not found");
        }
        return jsonResponse(200, Json(Json::Object{{"ok", true}, {"bucketId", invite->bucketId}}));
    }
    storage_.deleteInvite(*inviteId);
    return ok();
}

// lastUsed is JSON null when the token was never used.
HttpResponse Api::tokenInfo(const Caller& caller) {
    auto info = storage_.agentToken(caller.uid);
    if (!info) {
        return jsonResponse(200, Json(Json::Object{{"exists", false}}));
    }
    Json lastUsed = info->lastUsed ? Json(static_cast<std::int64_t>(*info->lastUsed)) : Json(nullptr);
    return jsonResponse(200, Json(Json::Object{{"exists", true},
                                               {"createdAt", static_cast<std::int64_t>(info->createdAt)},
                                               {"lastUsed", std::move(lastUsed)}}));
}

// The token is "nubo_" plus 32 alphanumerics, and storage gets only its SHA-256 hex. no-store
// keeps caches from holding the secret.
HttpResponse Api::generateToken(const Caller& caller) {
    // Shown once in this reply; only its hash is kept, so it cannot be shown again.
    std::string token = "nubo_" + randomAlphanumeric(32);
    TimeMs now = clock_.now();
    storage_.setAgentToken(caller.uid, sha256Hex(token), now);
    HttpResponse response = jsonResponse(
        200, Json(Json::Object{{"token", token}, {"createdAt", static_cast<std::int64_t>(now)}}));
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// Answers ok whether or not a token existed.
HttpResponse Api::revokeToken(const Caller& caller) {
    storage_.deleteAgentToken(caller.uid);
    return ok();
}

HttpResponse Api::listMembers(const Caller& caller, const std::string& bucketId) {
    if (!storage_.memberRole(bucketId, caller.uid)) {
        return errorResponse(storage_.findBucket(bucketId) ? 403 : 404, "not a member of this bucket");
    }
    Json members = Json::array();
    for (const auto& member : storage_.listMembers(bucketId)) {
        members.push(Json(Json::Object{{"uid", member.uid},
                                       {"role", member.role},
                                       {"username", member.username},
                                       {"joined_at", static_cast<std::int64_t>(member.joinedAt)}}));
    }
    return jsonResponse(200, Json(Json::Object{{"members", std::move(members)}}));
}

HttpResponse Api::addMember(const Caller& caller, const std::string& bucketId, const HttpRequest& request) {
    // The owner's membership is made with the bucket; this request only confirms it, so it is accepted
    // for the caller's own uid on a bucket the caller owns and changes nothing.
    auto body = bodyObject(request);
    const std::string* uid = body ? stringField(*body, "uid") : nullptr;
    if (!uid) {
        return errorResponse(400, "expected uid");
    }
    auto role = storage_.memberRole(bucketId, caller.uid);
    if (!role) {
        return errorResponse(storage_.findBucket(bucketId) ? 403 : 404, "not a member of this bucket");
    }
    if (*uid != caller.uid || *role != "owner") {
        return errorResponse(403, "members join through invites");
    }
    return ok();
}

// The owner removes others but cannot remove itself. A non-owner can only remove itself, which is
// leaving. A uid that is not a member gets 404 from removeMember's false. The room is closed only
// after storage has dropped the member.
HttpResponse Api::removeMember(const Caller& caller, const std::string& bucketId, const std::string& uid) {
    auto role = storage_.memberRole(bucketId, caller.uid);
    if (!role) {
        return errorResponse(storage_.findBucket(bucketId) ? 403 : 404, "not a member of this bucket");
    }
    const bool owner = *role == "owner";
    if (uid == caller.uid && owner) {
        return errorResponse(400, "the owner cannot leave; delete the bucket instead");
    }
    if (uid != caller.uid && !owner) {
        return errorResponse(403, "only the owner can remove members");
    }
    if (!storage_.removeMember(bucketId, uid)) {
        return errorResponse(404, "not a member of this bucket");
    }
    if (rooms_) {
        rooms_->closeMember(bucketId, uid);
    }
    return ok();
}

// Checks run in order: membership, JSON parse, task validation, then whether rooms are running. A
// bad body therefore gets 400 even without rooms. The reply waits for the room's callback, where
// an empty error string means the task was stored. The author is recorded as the caller, with the
// agent flag false.
void Api::appendTask(const Caller& caller, const std::string& bucketId, const HttpRequest& request,
                     const HttpReply& reply) {
    if (!storage_.memberRole(bucketId, caller.uid)) {
        reply(errorResponse(storage_.findBucket(bucketId) ? 403 : 404, "not a member of this bucket"));
        return;
    }
    auto body = parseJson(request.body);
    if (!body) {
        reply(errorResponse(400, "body must be a task record"));
        return;
    }
    if (auto problem = validateTask(*body.value); !problem.empty()) {
        reply(errorResponse(400, problem));
        return;
    }
    if (!rooms_) {
        reply(errorResponse(503, "rooms are not running"));
        return;
    }
    rooms_->appendTask(
        bucketId, std::move(*body.value),
        [reply](const std::string& error) { reply(error.empty() ? ok() : errorResponse(500, error)); },
        ChangeAuthor{caller.uid, false});
}

} // namespace nubo::server
