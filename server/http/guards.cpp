#include "http/guards.h"

#include "http/json_reply.h"

namespace nubo::server {

HttpResponse signInRequired() {
    return errorResponse(401, "sign-in required");
}

std::optional<Caller> Guards::requireCaller(const HttpRequest& request) const {
    auto token = bearerToken(request.authorization);
    auto claims = token ? auth_.verify(*token) : std::nullopt;
    if (!claims) {
        return std::nullopt;
    }
    return Caller{claims->uid, claims->login};
}

Membership Guards::requireMember(const Caller& caller, const std::string& bucketId, Role needed,
                                 std::string_view refusal) const {
    auto role = storage_.memberRole(bucketId, caller.uid);
    if (!role) {
        // Whether a bucket exists is told only to those who could have known it: 404 and 403 differ, but
        // neither names anything of the bucket.
        return {std::nullopt,
                errorResponse(storage_.findBucket(bucketId) ? 403 : 404, "not a member of this bucket")};
    }
    if (!roleAtLeast(*role, needed)) {
        return {std::nullopt, errorResponse(403, refusal)};
    }
    return {role, {}};
}

} // namespace nubo::server
