#pragma once

// The two checks a handler makes before it acts for someone: who is calling (a valid ID token) and what
// the caller may do in a bucket (a member, or its owner). Each refusal is written here once, so every
// route refuses in the same words.

#include "http/request.h"
#include "identity/auth.h"
#include "storage/storage.h"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::server {

/// Who a request speaks for, as its ID token says.
struct Caller {
    std::string uid;
    std::string login;
};

/// A caller's standing in a bucket: the role when it suffices, else the answer that refuses.
struct Membership {
    std::optional<Role> role;
    HttpResponse refusal;

    explicit operator bool() const { return role.has_value(); }
};

class Guards {
public:
    Guards(AuthService& auth, Storage& storage) : auth_(auth), storage_(storage) {}

    /// The caller of a request with a valid "Authorization: Bearer <ID token>"; nothing otherwise.
    std::optional<Caller> requireCaller(const HttpRequest& request) const;

    /// The caller's role in the bucket when it is at least `needed`. A non-member gets 404 when the
    /// bucket does not exist and 403 when it does; a member below `needed` gets 403 with `refusal`.
    Membership requireMember(const Caller& caller, const std::string& bucketId, Role needed = Role::Member,
                             std::string_view refusal = {}) const;

private:
    AuthService& auth_;
    Storage& storage_;
};

/// The answer to a request that needs a signed-in caller and has none.
HttpResponse signInRequired();

} // namespace nubo::server
