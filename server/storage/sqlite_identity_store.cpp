/*
 * Stores profiles, the GitHub login index, desktop tokens, pending sign-ins, sign-in codes,
 * rate-limit uses, sessions with their refresh tokens, and support requests in one SQLite
 * database, behind the IdentityStore interface. Every override locks mutex_ before touching db_,
 * so the connection, opened with SQLite's own locking off, serves one thread at a time. Each call
 * prepares its statements afresh and finishes them before the lock is released. Changes of more
 * than one statement run in a Transaction, which rolls back on any exception or early return.
 * Single statements commit on their own.
 */
#include "base/ascii_text.h"
#include "storage/identity_store.h"
#include "storage/sqlite_db.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

namespace nubo::server {

namespace {

using sqlite::Database;
using sqlite::Transaction;

// NULL becomes nothing rather than an empty string, so an absent value and an empty one stay
// apart.
std::optional<std::string> optionalText(const sqlite::Statement& row, int column) {
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return row.text(column);
}

// The counterpart of optionalText for parameters; the statement copies the text (the default
// TextBinding), so `value` need not outlive the run.
void bindOptional(sqlite::Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, std::string_view(*value));
    } else {
        statement.bind(index, std::nullopt);
    }
}

class SqliteIdentityStore final : public IdentityStore {
public:
    explicit SqliteIdentityStore(const std::string& path) : db_(path) {}

    // An unknown uid is not an error: it yields a default ProfileRecord. The upserts conflict on
    // uid, so at most one row matches.
    ProfileRecord profile(const std::string& uid) override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("SELECT onboarded, github_username, name, email, avatar_url, time_zone FROM "
                               "profiles WHERE uid = ?1");
        row.bindAll(uid);
        ProfileRecord profile;
        if (row.step()) {
            profile.onboarded = row.integer(0) != 0;
            profile.githubUsername = optionalText(row, 1);
            profile.name = optionalText(row, 2);
            profile.email = optionalText(row, 3);
            profile.avatarUrl = optionalText(row, 4);
            profile.timeZone = optionalText(row, 5);
        }
        return profile;
    }

    // A new row gets only uid and onboarded from here; an existing row keeps all its other
    // columns.
    void setOnboarded(const std::string& uid) override {
        std::lock_guard lock(mutex_);
        db_.prepare("INSERT INTO profiles (uid, onboarded) VALUES (?1, 1) "
                    "ON CONFLICT (uid) DO UPDATE SET onboarded = 1")
            .bindAll(uid)
            .run();
    }

    // ?2 appears in both the insert and the update clause, so the one binding serves whichever
    // branch runs.
    void setTimeZone(const std::string& uid, const std::string& timeZone) override {
        std::lock_guard lock(mutex_);
        db_.prepare("INSERT INTO profiles (uid, time_zone) VALUES (?1, ?2) "
                    "ON CONFLICT (uid) DO UPDATE SET time_zone = ?2")
            .bindAll(uid, timeZone)
            .run();
    }

    // Leaves time_zone and onboarded alone. A field that is nothing overwrites the stored value
    // with NULL rather than keeping it.
    void setDetails(const std::string& uid, const ProfileRecord& details) override {
        std::lock_guard lock(mutex_);
        auto statement = db_.prepare("INSERT INTO profiles (uid, github_username, name, email, avatar_url) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (uid) DO UPDATE SET "
                                     "github_username = ?2, name = ?3, email = ?4, avatar_url = ?5");
        statement.bind(1, std::string_view(uid));
        bindOptional(statement, 2, details.githubUsername);
        bindOptional(statement, 3, details.name);
        bindOptional(statement, 4, details.email);
        bindOptional(statement, 5, details.avatarUrl);
        statement.run();
    }

    // The comparison ignores ASCII case, so a rename that only changes case skips the delete, and
    // the upsert then stores the new spelling. The transaction makes the delete and the upsert
    // land together or not at all.
    void indexLogin(const std::string& uid, const std::string& login,
                    const std::optional<std::string>& previousLogin) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        if (previousLogin && asciiLower(*previousLogin) != asciiLower(login)) {
            // Only our own old entry goes: someone else may hold that login by now.
            db_.prepare("DELETE FROM github_usernames WHERE login_lower = ?1 AND uid = ?2")
                .bindAll(asciiLower(*previousLogin), uid)
                .run();
        }
        // A login GitHub has just verified for this user is theirs now, whoever held it before.
        db_.prepare("INSERT INTO github_usernames (login_lower, uid, username) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (login_lower) DO UPDATE SET uid = ?2, username = ?3")
            .bindAll(asciiLower(login), uid, login)
            .run();
        transaction.commit();
    }

    // The match is on the lowered login, but the spelling returned is the one last stored.
    std::optional<LoginEntry> findLogin(const std::string& login) override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("SELECT uid, username FROM github_usernames WHERE login_lower = ?1");
        row.bindAll(asciiLower(login));
        if (!row.step()) {
            return std::nullopt;
        }
        return LoginEntry{row.text(0), row.text(1)};
    }

    // A uid can own several rows, for example when the previous login was not passed. Ordering by
    // login_lower makes the pick stable.
    std::optional<std::string> loginOfUid(const std::string& uid) override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("SELECT username FROM github_usernames WHERE uid = ?1 ORDER BY login_lower "
                               "LIMIT 1");
        row.bindAll(uid);
        if (!row.step()) {
            return std::nullopt;
        }
        return row.text(0);
    }

    void createDesktopToken(const std::string& tokenHash, const std::string& uid, TimeMs expiresAt) override {
        std::lock_guard lock(mutex_);
        db_.prepare("INSERT INTO desktop_tokens (token_hash, uid, expires_at) VALUES (?1, ?2, ?3)")
            .bindAll(tokenHash, uid, expiresAt)
            .run();
    }

    // Unknown, already spent and expired tokens all return nothing alike. The token just spent
    // keeps its row until its expiry passes, when a later spend's cleanup deletes it.
    std::optional<std::string> spendDesktopToken(const std::string& tokenHash, TimeMs now) override {
        std::lock_guard lock(mutex_);
        // Declared before the statements, so on an early return they are finalized before its
        // destructor rolls back. Only a read has happened by then.
        Transaction transaction(db_);
        auto row = db_.prepare("SELECT uid FROM desktop_tokens WHERE token_hash = ?1 AND spent_at IS NULL "
                               "AND expires_at > ?2");
        row.bindAll(tokenHash, now);
        if (!row.step()) {
            return std::nullopt;
        }
        std::string uid = row.text(0);
        db_.prepare("UPDATE desktop_tokens SET spent_at = ?2 WHERE token_hash = ?1")
            .bindAll(tokenHash, now)
            .run();
        // Spent and expired tokens are of no further use; keep the table small.
        db_.prepare("DELETE FROM desktop_tokens WHERE expires_at <= ?1").bindAll(now).run();
        transaction.commit();
        return uid;
    }

    // The insert must come right before dropExpiredAndOldest in the same transaction, because the
    // pruning counts back from the id that this insert just produced.
    void beginSignIn(const std::string& stateHash, const PendingSignIn& pending, TimeMs now,
                     std::size_t capacity) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        db_.prepare("INSERT INTO pending_sign_ins (state_hash, code_verifier, return_path, expires_at) "
                    "VALUES (?1, ?2, ?3, ?4)")
            .bindAll(stateHash, pending.codeVerifier, pending.returnPath, pending.expiresAt)
            .run();
        dropExpiredAndOldest("pending_sign_ins", now, capacity);
        transaction.commit();
    }

    // One DELETE … RETURNING both reads and removes the entry, so a state can be taken once only.
    // It is removed even when it turns out to be expired.
    std::optional<PendingSignIn> takeSignIn(const std::string& stateHash, TimeMs now) override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("DELETE FROM pending_sign_ins WHERE state_hash = ?1 "
                               "RETURNING code_verifier, return_path, expires_at");
        row.bindAll(stateHash);
        if (!row.step()) {
            return std::nullopt;
        }
        PendingSignIn pending{row.text(0), row.text(1), row.integer(2)};
        row.reset(); // finishes the statement, which commits the deletion
        // Checked only after the deletion has finished, so an expired entry is still cleared out.
        if (pending.expiresAt <= now) {
            return std::nullopt;
        }
        return pending;
    }

    void createSignInCode(const std::string& codeHash, const std::string& uid, TimeMs now, TimeMs expiresAt,
                          std::size_t capacity) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        db_.prepare("INSERT INTO sign_in_codes (code_hash, uid, expires_at) VALUES (?1, ?2, ?3)")
            .bindAll(codeHash, uid, expiresAt)
            .run();
        dropExpiredAndOldest("sign_in_codes", now, capacity);
        transaction.commit();
    }

    // Same single-use pattern as takeSignIn: the code is deleted whether or not it has expired.
    std::optional<std::string> redeemSignInCode(const std::string& codeHash, TimeMs now) override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("DELETE FROM sign_in_codes WHERE code_hash = ?1 RETURNING uid, expires_at");
        row.bindAll(codeHash);
        if (!row.step()) {
            return std::nullopt;
        }
        std::string uid = row.text(0);
        TimeMs expiresAt = row.integer(1);
        row.reset();
        if (expiresAt <= now) {
            return std::nullopt;
        }
        return uid;
    }

    // A sliding window in which each allowed use adds a row that lives for windowMs. For example,
    // with limit 3 and a window of 60000, uses at 0, 10000 and 20000 mean a call at 30000 is
    // refused until 60000. At 60000 the first row is purged, the count is 2, and the call is
    // allowed.
    Allowance takeAllowance(const std::string& key, int limit, TimeMs windowMs, TimeMs now) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        db_.prepare("DELETE FROM rate_uses WHERE expires_at <= ?1").bindAll(now).run();
        auto counted = db_.prepare("SELECT count(*), min(expires_at) FROM rate_uses WHERE key = ?1");
        counted.bindAll(key);
        // An aggregate always yields exactly one row, so the result of step needs no check.
        counted.step();
        if (counted.integer(0) >= limit) {
            // min is NULL only when no rows exist, which reaches here only with a limit of 0 or
            // less; the retry time is then now.
            Allowance refused{false, counted.isNull(1) ? now : counted.integer(1)};
            counted.reset();
            // Committed even when refusing, so the purge of expired rows is kept.
            transaction.commit();
            return refused;
        }
        counted.reset();
        db_.prepare("INSERT INTO rate_uses (key, expires_at) VALUES (?1, ?2)")
            .bindAll(key, now + windowMs)
            .run();
        transaction.commit();
        return {true, 0};
    }

    // The session and its first refresh token go in together; neither can exist without the other.
    void createSession(const std::string& sessionId, const std::string& uid, const std::string& tokenHash,
                       TimeMs now, TimeMs expiresAt) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        db_.prepare("INSERT INTO sessions (id, uid, created_at) VALUES (?1, ?2, ?3)")
            .bindAll(sessionId, uid, now)
            .run();
        db_.prepare("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES "
                    "(?1, ?2, ?3, ?4)")
            .bindAll(tokenHash, sessionId, now, expiresAt)
            .run();
        transaction.commit();
    }

    // An unknown token and a revoked session both give Unknown with no uid. The Expired path
    // returns without committing, and it has written nothing.
    RefreshResult rotateRefreshToken(const std::string& tokenHash, const std::string& newHash, TimeMs now,
                                     TimeMs newExpiresAt) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        auto row = db_.prepare("SELECT t.session_id, t.expires_at, t.rotated_at, s.uid, s.revoked_at "
                               "FROM refresh_tokens t JOIN sessions s ON s.id = t.session_id "
                               "WHERE t.token_hash = ?1");
        row.bindAll(tokenHash);
        // Column 4 holds the session's revoked_at.
        if (!row.step() || !row.isNull(4)) {
            return {RefreshOutcome::Unknown, {}};
        }
        std::string sessionId = row.text(0);
        std::string uid = row.text(3);
        if (!row.isNull(2)) {
            // A rotated token came back: someone holds a copy. End the session for every holder.
            db_.prepare("UPDATE sessions SET revoked_at = ?2 WHERE id = ?1").bindAll(sessionId, now).run();
            transaction.commit();
            return {RefreshOutcome::Reused, uid};
        }
        // Checked only after reuse: an expired token that had already been rotated still revokes
        // its session.
        if (row.integer(1) <= now) {
            return {RefreshOutcome::Expired, uid};
        }
        db_.prepare("UPDATE refresh_tokens SET rotated_at = ?2 WHERE token_hash = ?1")
            .bindAll(tokenHash, now)
            .run();
        db_.prepare("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES "
                    "(?1, ?2, ?3, ?4)")
            .bindAll(newHash, sessionId, now, newExpiresAt)
            .run();
        transaction.commit();
        return {RefreshOutcome::Rotated, uid};
    }

    // changes() counts the rows this UPDATE touched. The result is false for an unknown token or a
    // session already revoked, and `revoked_at IS NULL` keeps the first revocation time.
    bool revokeSession(const std::string& refreshTokenHash, TimeMs now) override {
        std::lock_guard lock(mutex_);
        db_.prepare("UPDATE sessions SET revoked_at = ?2 WHERE revoked_at IS NULL AND id = "
                    "(SELECT session_id FROM refresh_tokens WHERE token_hash = ?1)")
            .bindAll(refreshTokenHash, now)
            .run();
        return db_.changes() > 0;
    }

    void addSupportRequest(const SupportRequest& request) override {
        std::lock_guard lock(mutex_);
        auto statement =
            db_.prepare("INSERT INTO support_requests (ticket_id, uid, email, message, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
        statement.bind(1, std::string_view(request.ticketId));
        // An empty uid is stored as NULL; supportRequests turns NULL back into an empty string, so
        // the round trip keeps it.
        bindOptional(statement, 2,
                     request.uid.empty() ? std::nullopt : std::optional<std::string>(request.uid));
        statement.bind(3, std::string_view(request.email));
        statement.bind(4, std::string_view(request.message));
        statement.bind(5, static_cast<std::int64_t>(request.createdAt));
        statement.run();
    }

    std::vector<SupportRequest> supportRequests() override {
        std::lock_guard lock(mutex_);
        auto row = db_.prepare("SELECT ticket_id, uid, email, message, created_at FROM support_requests "
                               "ORDER BY created_at, ticket_id");
        std::vector<SupportRequest> all;
        while (row.step()) {
            all.push_back({row.text(0), row.isNull(1) ? std::string() : row.text(1), row.text(2), row.text(3),
                           row.integer(4)});
        }
        return all;
    }

private:
    /// After a row was just added to `table` (a fixed name, never outside input): drops its expired rows,
    /// and those `capacity` or more below the newest, the oldest first since ids rise with every row added.
    void dropExpiredAndOldest(std::string_view table, TimeMs now, std::size_t capacity) {
        // With capacity 100 and a new id of 250, ids up to 150 go, which leaves at most ids 151 to
        // 250. A capacity of 0 deletes the new row too.
        db_.prepare("DELETE FROM " + std::string(table) + " WHERE id <= ?1 OR expires_at <= ?2")
            .bindAll(static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_.handle())) -
                         static_cast<std::int64_t>(capacity),
                     now)
            .run();
    }

    // Serialises every use of db_, which SQLite does not lock itself here.
    std::mutex mutex_;
    Database db_;
};

} // namespace

// Any StorageError from opening the file passes out of here; callers see only the interface.
std::unique_ptr<IdentityStore> openSqliteIdentityStore(const std::string& path) {
    return std::make_unique<SqliteIdentityStore>(path);
}

} // namespace nubo::server
