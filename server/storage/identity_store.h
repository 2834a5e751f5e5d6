#pragma once

// What the account services keep beside the users: sign-in sessions, profiles with the details GitHub
// reports, the login index, desktop hand-off tokens and support requests. Same database as Storage, its
// own connection, so that these tables stay out of the bucket and room code.

#include "core/task.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nubo::server {

enum class RefreshOutcome {
    Rotated, ///< the token was current; its successor is stored
    Unknown, ///< no such token, or its session was revoked
    Reused,  ///< a token already rotated away was presented: its whole session is now revoked
    Expired,
};

struct RefreshResult {
    RefreshOutcome outcome = RefreshOutcome::Unknown;
    std::string uid;
};

struct ProfileRecord {
    bool onboarded = false;
    std::optional<std::string> githubUsername;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> timeZone; ///< IANA name the user's page last reported
};

/// One entry of the login index.
struct LoginEntry {
    std::string uid;
    std::string username; ///< as the user spells it
};

struct SupportRequest {
    std::string ticketId;
    std::string uid; ///< empty when sent signed out
    std::string email;
    std::string message;
    TimeMs createdAt = 0;
};

class IdentityStore {
public:
    virtual ~IdentityStore() = default;

    /// Empty profile for a user who never had one.
    virtual ProfileRecord profile(const std::string& uid) = 0;
    virtual void setOnboarded(const std::string& uid) = 0;
    virtual void setTimeZone(const std::string& uid, const std::string& timeZone) = 0;
    /// Replaces the details a provider reported; `onboarded` is kept.
    virtual void setDetails(const std::string& uid, const ProfileRecord& details) = 0;

    /// Points the index entry of `login` at `uid` and drops `previousLogin`'s entry when it differs and
    /// still points at `uid`, in one transaction.
    virtual void indexLogin(const std::string& uid, const std::string& login,
                            const std::optional<std::string>& previousLogin) = 0;
    /// Case-insensitive.
    virtual std::optional<LoginEntry> findLogin(const std::string& login) = 0;
    virtual std::optional<std::string> loginOfUid(const std::string& uid) = 0;

    virtual void createDesktopToken(const std::string& tokenHash, const std::string& uid,
                                    TimeMs expiresAt) = 0;
    /// Spends a token that exists, is unspent and unexpired at `now`: its user, or nothing.
    virtual std::optional<std::string> spendDesktopToken(const std::string& tokenHash, TimeMs now) = 0;

    // Sign-in sessions: one chain of refresh tokens each, stored as hashes.
    virtual void createSession(const std::string& sessionId, const std::string& uid,
                               const std::string& tokenHash, TimeMs now, TimeMs expiresAt) = 0;
    /// Atomically checks `tokenHash` and, when it is current, replaces it by `newHash`.
    virtual RefreshResult rotateRefreshToken(const std::string& tokenHash, const std::string& newHash,
                                             TimeMs now, TimeMs newExpiresAt) = 0;
    /// Ends the session a refresh token belongs to. False when the token is unknown.
    virtual bool revokeSession(const std::string& refreshTokenHash, TimeMs now) = 0;

    virtual void addSupportRequest(const SupportRequest& request) = 0;
    /// Oldest first.
    virtual std::vector<SupportRequest> supportRequests() = 0;
};

/// Opens the identity tables of the database at `path`; its schema must already be up to date
/// (openSqliteStorage brings it there).
std::unique_ptr<IdentityStore> openSqliteIdentityStore(const std::string& path);

} // namespace nubo::server
