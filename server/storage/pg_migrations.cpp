#include "storage/pg_migrations.h"

#include <string>
#include <vector>

namespace nubo::server::pg {

namespace {

// Any number, the same in every server: the key of the lock the schema steps run under.
constexpr std::int64_t MIGRATION_LOCK_KEY = 0x6e75626f5f6d6967; // "nubo_mig"

// Append new steps; never edit one that has shipped, since databases in the field have already run it.
// Keys and ids compare byte by byte ("C"), as they do on SQLite, whatever the database's own collation.
const std::vector<const char*>& steps() {
    static const std::vector<const char*> all = {
        // 1: everything the server kept when it first ran on PostgreSQL.
        R"sql(
CREATE TABLE users (
    uid TEXT COLLATE "C" PRIMARY KEY,
    provider TEXT NOT NULL,
    provider_key TEXT NOT NULL,
    login TEXT NOT NULL,
    login_lower TEXT COLLATE "C" NOT NULL,
    created_at BIGINT NOT NULL,
    UNIQUE (provider, provider_key)
);
CREATE INDEX users_login ON users (login_lower);

CREATE TABLE sessions (
    id TEXT COLLATE "C" PRIMARY KEY,
    uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    created_at BIGINT NOT NULL,
    revoked_at BIGINT
);
CREATE TABLE refresh_tokens (
    token_hash TEXT COLLATE "C" PRIMARY KEY,
    session_id TEXT COLLATE "C" NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
    created_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL,
    rotated_at BIGINT
);
CREATE INDEX refresh_tokens_session ON refresh_tokens (session_id);

CREATE TABLE buckets (
    id TEXT COLLATE "C" PRIMARY KEY,
    name TEXT NOT NULL,
    owner_uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    created_at BIGINT NOT NULL,
    seq BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE members (
    bucket_id TEXT COLLATE "C" NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    role TEXT NOT NULL,
    username TEXT NOT NULL,
    joined_at BIGINT NOT NULL,
    PRIMARY KEY (bucket_id, uid)
);
CREATE INDEX members_uid ON members (uid);
CREATE TABLE tasks (
    bucket_id TEXT COLLATE "C" NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    id TEXT COLLATE "C" NOT NULL,
    pos DOUBLE PRECISION NOT NULL,
    created_at BIGINT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (bucket_id, id)
);
CREATE INDEX tasks_pos ON tasks (bucket_id, pos);

CREATE TABLE invites (
    id TEXT COLLATE "C" PRIMARY KEY,
    bucket_id TEXT COLLATE "C" NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    from_uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    target_uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    created_at BIGINT NOT NULL,
    UNIQUE (bucket_id, target_uid)
);
CREATE INDEX invites_target ON invites (target_uid);

CREATE TABLE agent_tokens (
    uid TEXT COLLATE "C" PRIMARY KEY REFERENCES users (uid),
    token_hash TEXT COLLATE "C" NOT NULL UNIQUE,
    created_at BIGINT NOT NULL,
    last_used BIGINT
);

CREATE TABLE profiles (
    uid TEXT COLLATE "C" PRIMARY KEY REFERENCES users (uid),
    onboarded BOOLEAN NOT NULL DEFAULT FALSE,
    github_username TEXT,
    name TEXT,
    email TEXT,
    avatar_url TEXT,
    time_zone TEXT
);
CREATE TABLE github_usernames (
    login_lower TEXT COLLATE "C" PRIMARY KEY,
    uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    username TEXT NOT NULL
);
CREATE INDEX github_usernames_uid ON github_usernames (uid);
CREATE TABLE desktop_tokens (
    token_hash TEXT COLLATE "C" PRIMARY KEY,
    uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    expires_at BIGINT NOT NULL,
    spent_at BIGINT
);
CREATE TABLE support_requests (
    ticket_id TEXT COLLATE "C" PRIMARY KEY,
    uid TEXT,
    email TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at BIGINT NOT NULL
);

-- No foreign keys: the change log and the deleted buckets outlive the bucket's own rows on purpose.
CREATE TABLE change_log (
    bucket_id TEXT COLLATE "C" NOT NULL,
    seq BIGINT NOT NULL,
    at BIGINT NOT NULL,
    author_uid TEXT NOT NULL,
    agent BOOLEAN NOT NULL,
    task_ids TEXT NOT NULL,
    before TEXT NOT NULL,
    PRIMARY KEY (bucket_id, seq)
);
CREATE TABLE deleted_buckets (
    id TEXT COLLATE "C" PRIMARY KEY,
    name TEXT NOT NULL,
    owner_uid TEXT COLLATE "C" NOT NULL,
    created_at BIGINT NOT NULL,
    deleted_at BIGINT NOT NULL,
    seq BIGINT NOT NULL,
    members TEXT NOT NULL,
    tasks TEXT NOT NULL
);
CREATE INDEX deleted_buckets_owner ON deleted_buckets (owner_uid);
)sql",
        // 2: each logged change set as broadcast, with its sender, so that another server can replay it.
        // Rows from before have neither.
        R"sql(
ALTER TABLE change_log ADD COLUMN origin TEXT, ADD COLUMN changes TEXT;
)sql",
        // 3: what a sign-in needs across servers: the one key every server signs ID tokens with, sign-ins
        // waiting at GitHub, one-time codes, and the uses counted against rate limits.
        R"sql(
CREATE TABLE signing_key (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    pem TEXT NOT NULL
);
CREATE TABLE pending_sign_ins (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    state_hash TEXT COLLATE "C" NOT NULL UNIQUE,
    code_verifier TEXT NOT NULL,
    return_path TEXT NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX pending_sign_ins_expiry ON pending_sign_ins (expires_at);
CREATE TABLE sign_in_codes (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    code_hash TEXT COLLATE "C" NOT NULL UNIQUE,
    uid TEXT COLLATE "C" NOT NULL REFERENCES users (uid),
    expires_at BIGINT NOT NULL
);
CREATE INDEX sign_in_codes_expiry ON sign_in_codes (expires_at);
CREATE TABLE rate_uses (
    key TEXT COLLATE "C" NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX rate_uses_key ON rate_uses (key, expires_at);
CREATE INDEX rate_uses_expiry ON rate_uses (expires_at);
)sql",
        // 4: a change keeps the whole records of only some of the tasks it touched, and the previous
        // values of the fields it replaced of the others. A restore reads the changes just after its
        // moment whole and, past them, only those with whole records, found by an index of their own.
        // Rows from before hold whole records and stay as they are.
        R"sql(
ALTER TABLE change_log ADD COLUMN fields TEXT;
CREATE INDEX change_log_wholes ON change_log (bucket_id, seq) WHERE before <> '{}';
)sql",
    };
    return all;
}

} // namespace

void migrate(Connection& connection) {
    Transaction transaction(connection);
    // Held to the end of the transaction: a second server waits here, then sees the steps done.
    connection.query("SELECT pg_advisory_xact_lock($1)", MIGRATION_LOCK_KEY);
    connection.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
    auto row = connection.query("SELECT version FROM schema_version");
    std::int64_t current = row.empty() ? 0 : row.integer(0, 0);
    const auto& all = steps();
    if (current > static_cast<std::int64_t>(all.size())) {
        throw StorageError("the database has schema version " + std::to_string(current) +
                           ", newer than this server knows (" + std::to_string(all.size()) + ")");
    }
    for (auto next = current; next < static_cast<std::int64_t>(all.size()); ++next) {
        connection.exec(all[static_cast<std::size_t>(next)]);
    }
    if (row.empty()) {
        connection.query("INSERT INTO schema_version (version) VALUES ($1)",
                         static_cast<std::int64_t>(all.size()));
    } else if (current != static_cast<std::int64_t>(all.size())) {
        connection.query("UPDATE schema_version SET version = $1", static_cast<std::int64_t>(all.size()));
    }
    transaction.commit();
}

} // namespace nubo::server::pg
