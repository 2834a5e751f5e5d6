/*
 * Keeps sign-in and account state in the PostgreSQL database that several servers share, behind
 * the IdentityStore interface. Each method leases a connection from the pool for its own
 * statements. Where several statements must agree, a method wraps them in a Transaction and
 * commits at the end. Single-use items are claimed by one conditional UPDATE or DELETE with
 * RETURNING, so concurrent servers cannot both claim the same one. Outside the class,
 * sharedSigningKey settles the one signing key that all servers read.
 */
#include "base/ascii_text.h"
#include "storage/pg_storage.h"

#include <functional>

namespace nubo::server {

namespace {

using pg::Pool;
using pg::Transaction;

// The first key of the two-key advisory locks that count rate-limited uses; the second is the key's hash.
// The migrations lock with one 64-bit key, a space of its own.
constexpr int RATE_LOCK_CLASS = 0x6e72; // "nr"

// Holds nothing beyond the pool, so everything that persists between calls lives in the database.
class PostgresIdentityStore final : public IdentityStore {
public:
    explicit PostgresIdentityStore(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

    // An unknown uid yields a default-constructed ProfileRecord rather than nothing, so callers
    // cannot tell a missing row from an empty one.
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

    // Upsert: creates the row if the uid has none, otherwise sets only onboarded and leaves the
    // other columns as they are.
    void setOnboarded(const std::string& uid) override {
        pool_->lease()->query("INSERT INTO profiles (uid, onboarded) VALUES ($1, TRUE) "
                              "ON CONFLICT (uid) DO UPDATE SET onboarded = TRUE",
                              uid);
    }

    // Only time_zone is replaced on an existing row; a new row gets the column default for
    // onboarded.
    void setTimeZone(const std::string& uid, const std::string& timeZone) override {
        pool_->lease()->query("INSERT INTO profiles (uid, time_zone) VALUES ($1, $2) "
                              "ON CONFLICT (uid) DO UPDATE SET time_zone = excluded.time_zone",
                              uid, timeZone);
    }

    // Writes the four detail columns together and leaves onboarded and time_zone untouched.
    void setDetails(const std::string& uid, const ProfileRecord& details) override {
        pool_->lease()->query("INSERT INTO profiles (uid, github_username, name, email, avatar_url) "
                              "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (uid) DO UPDATE SET "
                              "github_username = excluded.github_username, name = excluded.name, "
                              "email = excluded.email, avatar_url = excluded.avatar_url",
                              uid, details.githubUsername, details.name, details.email, details.avatarUrl);
    }

    // Keys are lowercased so logins match case-insensitively, while username keeps the case given.
    // Both steps share one transaction, so a rename never leaves the user with neither entry.
    // Example: previous "Alice" and login "alice" compare equal once lowercased, so nothing is
    // deleted and the row is rewritten with username "alice".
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

    // Lookup ignores case: "ALICE" and "alice" find the same entry, returned with its stored uid
    // and username.
    std::optional<LoginEntry> findLogin(const std::string& login) override {
        auto row = pool_->lease()->query("SELECT uid, username FROM github_usernames WHERE login_lower = $1",
                                         asciiLower(login));
        return row.empty() ? std::nullopt : std::optional(LoginEntry{row.text(0, 0), row.text(0, 1)});
    }

    // A uid can hold several entries when indexLogin ran without a previous login; the one whose
    // lowercased login sorts first is returned, so repeated calls agree.
    std::optional<std::string> loginOfUid(const std::string& uid) override {
        auto row = pool_->lease()->query(
            "SELECT username FROM github_usernames WHERE uid = $1 ORDER BY login_lower LIMIT 1", uid);
        return row.empty() ? std::nullopt : std::optional(row.text(0, 0));
    }

    // Only the token's hash is stored; a repeated hash is rejected by the primary key.
    void createDesktopToken(const std::string& tokenHash, const std::string& uid, TimeMs expiresAt) override {
        pool_->lease()->query("INSERT INTO desktop_tokens (token_hash, uid, expires_at) VALUES ($1, $2, $3)",
                              tokenHash, uid, expiresAt);
    }

    // Yields the uid only for a token that exists, is unspent and expires after now; an expiry
    // exactly equal to now already fails.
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

    // Stores the pending sign-in under its state hash, then in the same transaction removes rows
    // expired by now and rows too far below the new id. Example: new id 105 and capacity 100
    // delete ids up to 5, keeping at most 100 rows (6 to 105); capacity 0 deletes the new row as
    // well.
    void beginSignIn(const std::string& stateHash, const PendingSignIn& pending, TimeMs now,
                     std::size_t capacity) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        auto row =
            db->query("INSERT INTO pending_sign_ins (state_hash, code_verifier, return_path, expires_at) "
                      "VALUES ($1, $2, $3, $4) RETURNING id",
                      stateHash, pending.codeVerifier, pending.returnPath, pending.expiresAt);
        // Ids rise with every sign-in started, so those `capacity` or more below the newest are the oldest.
        db->query("DELETE FROM pending_sign_ins WHERE id <= $1 OR expires_at <= $2",
                  row.integer(0, 0) - static_cast<std::int64_t>(capacity), now);
        transaction.commit();
    }

    // The row is deleted even when it has expired, so a state works at most once; expires_at equal
    // to now counts as expired.
    std::optional<PendingSignIn> takeSignIn(const std::string& stateHash, TimeMs now) override {
        // One statement decides, so of two servers given the same state only one gets the sign-in.
        auto row = pool_->lease()->query("DELETE FROM pending_sign_ins WHERE state_hash = $1 "
                                         "RETURNING code_verifier, return_path, expires_at",
                                         stateHash);
        if (row.empty() || row.integer(0, 2) <= now) {
            return std::nullopt;
        }
        return PendingSignIn{row.text(0, 0), row.text(0, 1), row.integer(0, 2)};
    }

    // Same two-way trimming as beginSignIn, by id distance and by expiry, applied to the code
    // table.
    void createSignInCode(const std::string& codeHash, const std::string& uid, TimeMs now, TimeMs expiresAt,
                          std::size_t capacity) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        auto row = db->query(
            "INSERT INTO sign_in_codes (code_hash, uid, expires_at) VALUES ($1, $2, $3) RETURNING id",
            codeHash, uid, expiresAt);
        db->query("DELETE FROM sign_in_codes WHERE id <= $1 OR expires_at <= $2",
                  row.integer(0, 0) - static_cast<std::int64_t>(capacity), now);
        transaction.commit();
    }

    // Deletes the code on the first attempt whatever the outcome, so a code is usable once; an
    // expired code yields nothing.
    std::optional<std::string> redeemSignInCode(const std::string& codeHash, TimeMs now) override {
        auto row = pool_->lease()->query(
            "DELETE FROM sign_in_codes WHERE code_hash = $1 RETURNING uid, expires_at", codeHash);
        if (row.empty() || row.integer(0, 1) <= now) {
            return std::nullopt;
        }
        return row.text(0, 0);
    }

    // Sliding window: each granted use is a row that lives windowMs, and a key is refused while
    // limit rows remain. Example: limit 3, window 60000, now 1000, with uses expiring at 10000,
    // 20000 and 30000, counts 3 and is refused with 10000, when the first slot frees. With only
    // two uses, a row expiring at 61000 is added and the use is granted.
    Allowance takeAllowance(const std::string& key, int limit, TimeMs windowMs, TimeMs now) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        // Uses of one key are counted one server at a time, or two could both see room for the last one.
        db->query("SELECT pg_advisory_xact_lock($1, hashtext($2))", RATE_LOCK_CLASS, key);
        // Expired uses go first, so the count below only sees uses still inside their window.
        db->query("DELETE FROM rate_uses WHERE expires_at <= $1", now);
        auto row = db->query("SELECT count(*), min(expires_at) FROM rate_uses WHERE key = $1", key);
        if (row.integer(0, 0) >= limit) {
            // Committed even on refusal, so the removal of expired uses is kept.
            transaction.commit();
            // value_or(now) covers a refusal with no rows at all, which only a limit of zero or
            // less can produce.
            return {false, row.optionalInteger(0, 1).value_or(now)};
        }
        db->query("INSERT INTO rate_uses (key, expires_at) VALUES ($1, $2)", key, now + windowMs);
        transaction.commit();
        return {true, 0};
    }

    // The session and its first refresh token are inserted together, so neither exists without the
    // other.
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

    // Checks run in order: unknown token or revoked session, then reuse of an already rotated
    // token, then expiry, then rotation. The old row is kept and marked rotated rather than
    // deleted, so a later replay of it is recognised as reuse.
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
        // expires_at equal to now already counts as expired; nothing is written, yet the uid is
        // still returned.
        if (row.integer(0, 1) <= now) {
            return {RefreshOutcome::Expired, uid};
        }
        db->query("UPDATE refresh_tokens SET rotated_at = $2 WHERE token_hash = $1", tokenHash, now);
        // The new token joins the same session, so revoking that session covers every token in its
        // chain.
        db->query("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES "
                  "($1, $2, $3, $4)",
                  newHash, sessionId, now, newExpiresAt);
        transaction.commit();
        return {RefreshOutcome::Rotated, uid};
    }

    // True only when a not-yet-revoked session gets revoked. An unknown token makes the subquery
    // NULL, which matches no session, and a repeat call finds revoked_at already set, so both
    // yield false.
    bool revokeSession(const std::string& refreshTokenHash, TimeMs now) override {
        return pool_->lease()
                   ->query("UPDATE sessions SET revoked_at = $2 WHERE revoked_at IS NULL AND id = "
                           "(SELECT session_id FROM refresh_tokens WHERE token_hash = $1)",
                           refreshTokenHash, now)
                   .affected() > 0;
    }

    // An empty uid is stored as NULL, and supportRequests turns NULL back into an empty string, so
    // the value round-trips.
    void addSupportRequest(const SupportRequest& request) override {
        pool_->lease()->query("INSERT INTO support_requests (ticket_id, uid, email, message, created_at) "
                              "VALUES ($1, $2, $3, $4, $5)",
                              request.ticketId,
                              request.uid.empty() ? std::nullopt : std::optional<std::string>(request.uid),
                              request.email, request.message, request.createdAt);
    }

    // Returns every request, oldest first, with ticket_id breaking ties between equal times.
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

// makeKey runs only when no key is stored yet. Both paths return the value read from the table,
// which may be another server's key rather than this candidate.
std::string sharedSigningKey(pg::Pool& pool, const std::function<std::string()>& makeKey) {
    auto db = pool.lease();
    auto stored = db->query("SELECT pem FROM signing_key WHERE id = 1");
    if (!stored.empty()) {
        return stored.text(0, 0);
    }
    std::string candidate = makeKey();
    // An empty candidate is refused before it could become every server's key.
    if (candidate.empty()) {
        throw StorageError("no signing key could be made");
    }
    // Servers starting at once may each offer a key; the first one stored is the one all of them read.
    db->query("INSERT INTO signing_key (id, pem) VALUES (1, $1) ON CONFLICT (id) DO NOTHING", candidate);
    return db->query("SELECT pem FROM signing_key WHERE id = 1").text(0, 0);
}

} // namespace nubo::server
