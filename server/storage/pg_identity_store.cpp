#include "base/ascii_text.h"
#include "storage/pg_storage.h"

namespace nubo::server {

namespace {

using pg::Pool;
using pg::Transaction;

class PostgresIdentityStore final : public IdentityStore {
public:
    explicit PostgresIdentityStore(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

    ProfileRecord profile(const std::string& uid) override {
        auto row =
            pool_->lease()->query("SELECT onboarded, github_username, name, email, avatar_url, time_zone "
                                  "FROM profiles WHERE uid = $1",
                                  uid);
        ProfileRecord profile;
        if (!row.empty()) {
            profile.onboarded = row.boolean(0, 0);
            profile.githubUsername = row.optionalText(0, 1);
            profile.name = row.optionalText(0, 2);
            profile.email = row.optionalText(0, 3);
            profile.avatarUrl = row.optionalText(0, 4);
            profile.timeZone = row.optionalText(0, 5);
        }
        return profile;
    }

    void setOnboarded(const std::string& uid) override {
        pool_->lease()->query("INSERT INTO profiles (uid, onboarded) VALUES ($1, TRUE) "
                              "ON CONFLICT (uid) DO UPDATE SET onboarded = TRUE",
                              uid);
    }

    void setTimeZone(const std::string& uid, const std::string& timeZone) override {
        pool_->lease()->query("INSERT INTO profiles (uid, time_zone) VALUES ($1, $2) "
                              "ON CONFLICT (uid) DO UPDATE SET time_zone = excluded.time_zone",
                              uid, timeZone);
    }

    void setDetails(const std::string& uid, const ProfileRecord& details) override {
        pool_->lease()->query("INSERT INTO profiles (uid, github_username, name, email, avatar_url) "
                              "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (uid) DO UPDATE SET "
                              "github_username = excluded.github_username, name = excluded.name, "
                              "email = excluded.email, avatar_url = excluded.avatar_url",
                              uid, details.githubUsername, details.name, details.email, details.avatarUrl);
    }

    void indexLogin(const std::string& uid, const std::string& login,
                    const std::optional<std::string>& previousLogin) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        if (previousLogin && asciiLower(*previousLogin) != asciiLower(login)) {
            // Only our own old entry goes: someone else may hold that login by now.
            db->query("DELETE FROM github_usernames WHERE login_lower = $1 AND uid = $2",
                      asciiLower(*previousLogin), uid);
        }
        // A login GitHub has just verified for this user is theirs now, whoever held it before.
        db->query("INSERT INTO github_usernames (login_lower, uid, username) VALUES ($1, $2, $3) "
                  "ON CONFLICT (login_lower) DO UPDATE SET uid = excluded.uid, username = excluded.username",
                  asciiLower(login), uid, login);
        transaction.commit();
    }

    std::optional<LoginEntry> findLogin(const std::string& login) override {
        auto row = pool_->lease()->query("SELECT uid, username FROM github_usernames WHERE login_lower = $1",
                                         asciiLower(login));
        return row.empty() ? std::nullopt : std::optional(LoginEntry{row.text(0, 0), row.text(0, 1)});
    }

    std::optional<std::string> loginOfUid(const std::string& uid) override {
        auto row = pool_->lease()->query(
            "SELECT username FROM github_usernames WHERE uid = $1 ORDER BY login_lower LIMIT 1", uid);
        return row.empty() ? std::nullopt : std::optional(row.text(0, 0));
    }

    void createDesktopToken(const std::string& tokenHash, const std::string& uid, TimeMs expiresAt) override {
        pool_->lease()->query("INSERT INTO desktop_tokens (token_hash, uid, expires_at) VALUES ($1, $2, $3)",
                              tokenHash, uid, expiresAt);
    }

    std::optional<std::string> spendDesktopToken(const std::string& tokenHash, TimeMs now) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        // One statement decides, so two servers spending the same token cannot both succeed.
        auto row =
            db->query("UPDATE desktop_tokens SET spent_at = $2 WHERE token_hash = $1 AND spent_at IS NULL "
                      "AND expires_at > $2 RETURNING uid",
                      tokenHash, now);
        if (row.empty()) {
            return std::nullopt;
        }
        // Spent and expired tokens are of no further use; keep the table small.
        db->query("DELETE FROM desktop_tokens WHERE expires_at <= $1", now);
        transaction.commit();
        return row.text(0, 0);
    }

    void createSession(const std::string& sessionId, const std::string& uid, const std::string& tokenHash,
                       TimeMs now, TimeMs expiresAt) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        db->query("INSERT INTO sessions (id, uid, created_at) VALUES ($1, $2, $3)", sessionId, uid, now);
        db->query("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES "
                  "($1, $2, $3, $4)",
                  tokenHash, sessionId, now, expiresAt);
        transaction.commit();
    }

    RefreshResult rotateRefreshToken(const std::string& tokenHash, const std::string& newHash, TimeMs now,
                                     TimeMs newExpiresAt) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        // The row stays locked to the end: two refreshes with one token are decided one after the other.
        auto row = db->query("SELECT t.session_id, t.expires_at, t.rotated_at, s.uid, s.revoked_at "
                             "FROM refresh_tokens t JOIN sessions s ON s.id = t.session_id "
                             "WHERE t.token_hash = $1 FOR UPDATE",
                             tokenHash);
        if (row.empty() || !row.isNull(0, 4)) {
            return {RefreshOutcome::Unknown, {}};
        }
        std::string sessionId = row.text(0, 0);
        std::string uid = row.text(0, 3);
        if (!row.isNull(0, 2)) {
            // A rotated token came back: someone holds a copy. End the session for every holder.
            db->query("UPDATE sessions SET revoked_at = $2 WHERE id = $1", sessionId, now);
            transaction.commit();
            return {RefreshOutcome::Reused, uid};
        }
        if (row.integer(0, 1) <= now) {
            return {RefreshOutcome::Expired, uid};
        }
        db->query("UPDATE refresh_tokens SET rotated_at = $2 WHERE token_hash = $1", tokenHash, now);
        db->query("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES "
                  "($1, $2, $3, $4)",
                  newHash, sessionId, now, newExpiresAt);
        transaction.commit();
        return {RefreshOutcome::Rotated, uid};
    }

    bool revokeSession(const std::string& refreshTokenHash, TimeMs now) override {
        return pool_->lease()
                   ->query("UPDATE sessions SET revoked_at = $2 WHERE revoked_at IS NULL AND id = "
                           "(SELECT session_id FROM refresh_tokens WHERE token_hash = $1)",
                           refreshTokenHash, now)
                   .affected() > 0;
    }

    void addSupportRequest(const SupportRequest& request) override {
        pool_->lease()->query("INSERT INTO support_requests (ticket_id, uid, email, message, created_at) "
                              "VALUES ($1, $2, $3, $4, $5)",
                              request.ticketId,
                              request.uid.empty() ? std::nullopt : std::optional<std::string>(request.uid),
                              request.email, request.message, request.createdAt);
    }

    std::vector<SupportRequest> supportRequests() override {
        auto row =
            pool_->lease()->query("SELECT ticket_id, uid, email, message, created_at FROM support_requests "
                                  "ORDER BY created_at, ticket_id");
        std::vector<SupportRequest> all;
        all.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            all.push_back({row.text(i, 0), row.isNull(i, 1) ? std::string() : row.text(i, 1), row.text(i, 2),
                           row.text(i, 3), row.integer(i, 4)});
        }
        return all;
    }

private:
    std::shared_ptr<Pool> pool_;
};

} // namespace

std::unique_ptr<IdentityStore> openPostgresIdentityStore(std::shared_ptr<pg::Pool> pool) {
    return std::make_unique<PostgresIdentityStore>(std::move(pool));
}

} // namespace nubo::server
