#pragma once

// What the account services keep beside the users: sign-in sessions, profiles with the details GitHub
// reports, the login index, desktop hand-off tokens, browser sign-ins in progress with their one-time
// codes, rate allowances and support requests. Same database as Storage, its own connection, so that
// these tables stay out of the bucket and room code. Everything a flow needs across requests is here
// rather than in memory, so that a flow started on one server finishes on another, or after a restart.

#include "core/task.h"

#include <cstddef>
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

/// A browser sign-in waiting for the user at GitHub.
struct PendingSignIn {
    std::string codeVerifier; ///< PKCE: GitHub wants it back with the code, so it cannot be kept hashed
    std::string returnPath;
    TimeMs expiresAt = 0;
};

/// The answer to a request for one more use of a rate-limited action.
struct Allowance {
    bool granted = false;
    /// When refused: the moment the oldest counted use leaves the window.
    TimeMs retryAt = 0;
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

    // Browser sign-ins: keyed by hashes of the state and of the one-time code, each taken once. At most
    // `capacity` of each are kept, the oldest forgotten first, so a flood of started sign-ins cannot grow
    // the tables without bound; expired ones are dropped as new ones come.
    virtual void beginSignIn(const std::string& stateHash, const PendingSignIn& pending, TimeMs now,
                             std::size_t capacity) = 0;
    /// The sign-in with this state, removed whether or not it has expired; nothing once expired.
    virtual std::optional<PendingSignIn> takeSignIn(const std::string& stateHash, TimeMs now) = 0;
    virtual void createSignInCode(const std::string& codeHash, const std::string& uid, TimeMs now,
                                  TimeMs expiresAt, std::size_t capacity) = 0;
    /// The user of a known, unexpired code; the code is spent either way.
    virtual std::optional<std::string> redeemSignInCode(const std::string& codeHash, TimeMs now) = 0;

    /// Counts one use of `key` when fewer than `limit` were counted in the `windowMs` before `now` (a
    /// sliding window), atomically for every server on the database; a refused use is not counted.
    virtual Allowance takeAllowance(const std::string& key, int limit, TimeMs windowMs, TimeMs now) = 0;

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
