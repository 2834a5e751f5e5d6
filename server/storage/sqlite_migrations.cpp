#include "storage/sqlite_migrations.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nubo::server::sqlite {

namespace {

// Append new steps; never edit one that has shipped, since databases in the field have already run it.
const std::vector<const char*>& steps() {
    static const std::vector<const char*> all = {
        // 1: users, sign-in sessions, buckets with members and tasks, invites, agent tokens.
        R"sql(
CREATE TABLE users (
    uid TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    provider_key TEXT NOT NULL,
    login TEXT NOT NULL,
    login_lower TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (provider, provider_key)
);
CREATE INDEX users_login ON users (login_lower);

CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users (uid),
    created_at INTEGER NOT NULL,
    revoked_at INTEGER
);
CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    rotated_at INTEGER
);
CREATE INDEX refresh_tokens_session ON refresh_tokens (session_id);

CREATE TABLE buckets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    owner_uid TEXT NOT NULL REFERENCES users (uid),
    created_at INTEGER NOT NULL,
    seq INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE members (
    bucket_id TEXT NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    uid TEXT NOT NULL REFERENCES users (uid),
    role TEXT NOT NULL,
    username TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (bucket_id, uid)
);
CREATE INDEX members_uid ON members (uid);
CREATE TABLE tasks (
    bucket_id TEXT NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    pos REAL NOT NULL,
    created_at INTEGER NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (bucket_id, id)
) WITHOUT ROWID;
CREATE INDEX tasks_pos ON tasks (bucket_id, pos);

CREATE TABLE invites (
    id TEXT PRIMARY KEY,
    bucket_id TEXT NOT NULL REFERENCES buckets (id) ON DELETE CASCADE,
    from_uid TEXT NOT NULL REFERENCES users (uid),
    target_uid TEXT NOT NULL REFERENCES users (uid),
    created_at INTEGER NOT NULL,
    UNIQUE (bucket_id, target_uid)
);
CREATE INDEX invites_target ON invites (target_uid);

CREATE TABLE agent_tokens (
    uid TEXT PRIMARY KEY REFERENCES users (uid),
    token_hash TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    last_used INTEGER
);
)sql",
        // 2: profiles, the login index, desktop hand-off tokens, support requests.
        R"sql(
CREATE TABLE profiles (
    uid TEXT PRIMARY KEY REFERENCES users (uid),
    onboarded INTEGER NOT NULL DEFAULT 0,
    github_username TEXT,
    name TEXT,
    email TEXT,
    avatar_url TEXT
);
CREATE TABLE github_usernames (
    login_lower TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users (uid),
    username TEXT NOT NULL
);
CREATE INDEX github_usernames_uid ON github_usernames (uid);
CREATE TABLE desktop_tokens (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES users (uid),
    expires_at INTEGER NOT NULL,
    spent_at INTEGER
);
CREATE TABLE support_requests (
    ticket_id TEXT PRIMARY KEY,
    uid TEXT,
    email TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
)sql",
        // 3: the time zone each user's relative dates resolve in.
        R"sql(
ALTER TABLE profiles ADD COLUMN time_zone TEXT;
)sql",
        // 4: every bucket's change sets, kept for history and restore, and deleted buckets within the
        // retention time. No foreign keys: both outlive the bucket's own rows on purpose.
        R"sql(
CREATE TABLE change_log (
    bucket_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    at INTEGER NOT NULL,
    author_uid TEXT NOT NULL,
    agent INTEGER NOT NULL,
    task_ids TEXT NOT NULL,
    before TEXT NOT NULL,
    PRIMARY KEY (bucket_id, seq)
) WITHOUT ROWID;
CREATE INDEX change_log_at ON change_log (bucket_id, at);
CREATE TABLE deleted_buckets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    owner_uid TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    deleted_at INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    members TEXT NOT NULL,
    tasks TEXT NOT NULL
);
CREATE INDEX deleted_buckets_owner ON deleted_buckets (owner_uid);
)sql",
        // 5: each change's task ids apart from its records, so a restore reads the records only of the
        // changes it needs; a moment is found by the change numbers, whose times never go back, so the
        // index on the times goes and every change set still writes one index.
        R"sql(
CREATE INDEX change_log_ids ON change_log (bucket_id, seq, task_ids);
DROP INDEX change_log_at;
)sql",
        // 6: each logged change set as broadcast, with its sender, so that it can be replayed. Rows from
        // before have neither.
        R"sql(
ALTER TABLE change_log ADD COLUMN origin TEXT;
ALTER TABLE change_log ADD COLUMN changes TEXT;
)sql",
        // 7: browser sign-ins waiting at GitHub, one-time codes, and the uses counted against rate limits,
        // kept where a restart does not lose them.
        R"sql(
CREATE TABLE pending_sign_ins (
    id INTEGER PRIMARY KEY,
    state_hash TEXT NOT NULL UNIQUE,
    code_verifier TEXT NOT NULL,
    return_path TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX pending_sign_ins_expiry ON pending_sign_ins (expires_at);
CREATE TABLE sign_in_codes (
    id INTEGER PRIMARY KEY,
    code_hash TEXT NOT NULL UNIQUE,
    uid TEXT NOT NULL REFERENCES users (uid),
    expires_at INTEGER NOT NULL
);
CREATE INDEX sign_in_codes_expiry ON sign_in_codes (expires_at);
CREATE TABLE rate_uses (
    key TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX rate_uses_key ON rate_uses (key, expires_at);
CREATE INDEX rate_uses_expiry ON rate_uses (expires_at);
)sql",
        // 8: the log's rows in the order they are written, found by bucket and number through an index:
        // keyed by bucket, each commit wrote into the middle of the table at every bucket it touched,
        // rewriting and splitting a page of rows there, where now it appends whole pages and touches
        // one small index entry per change set. A change also keeps the whole records of only some of
        // the tasks it touched, and of the others the previous values of the fields it replaced. A
        // restore reads the changes just after its moment whole and, past them, only those with whole
        // records (`wholes`), so only they have the id index, which holds the flag too so that reading
        // it never visits the rows. Stored rows keep their whole records and are carried over in the
        // order they were made.
        R"sql(
CREATE TABLE change_log_rows (
    id INTEGER PRIMARY KEY,
    bucket_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    at INTEGER NOT NULL,
    author_uid TEXT NOT NULL,
    agent INTEGER NOT NULL,
    task_ids TEXT NOT NULL,
    before TEXT NOT NULL,
    origin TEXT,
    changes TEXT,
    fields TEXT,
    wholes INTEGER NOT NULL
);
INSERT INTO change_log_rows (bucket_id, seq, at, author_uid, agent, task_ids, before, origin, changes, wholes)
SELECT bucket_id, seq, at, author_uid, agent, task_ids, before, origin, changes, before <> '{}'
FROM change_log ORDER BY at, bucket_id, seq;
DROP TABLE change_log;
ALTER TABLE change_log_rows RENAME TO change_log;
CREATE UNIQUE INDEX change_log_key ON change_log (bucket_id, seq);
CREATE INDEX change_log_wholes ON change_log (bucket_id, seq, task_ids, wholes) WHERE wholes;
)sql",
        // 9: a bucket's rows are found through links from each to the one before it, a table of each
        // bucket's newest, and an index of only the marked rows (see sqlite_log_chain.h), in place of the
        // index of every row by bucket that each commit had to rewrite a page of per bucket. The first
        // row of each bucket is marked, and then the first at or past each multiple of 64.
        R"sql(
ALTER TABLE change_log ADD COLUMN prev INTEGER;
ALTER TABLE change_log ADD COLUMN mark INTEGER NOT NULL DEFAULT 0;
UPDATE change_log SET prev = linked.prev, mark = linked.mark FROM (
    SELECT id, LAG(id) OVER bucket AS prev,
           seq / 64 > COALESCE(LAG(seq) OVER bucket, -64) / 64 AS mark
    FROM change_log WINDOW bucket AS (PARTITION BY bucket_id ORDER BY seq)
) AS linked WHERE change_log.id = linked.id;
CREATE TABLE change_log_heads (
    bucket_id TEXT PRIMARY KEY,
    head INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO change_log_heads (bucket_id, head)
SELECT bucket_id, id FROM (
    SELECT bucket_id, id, ROW_NUMBER() OVER (PARTITION BY bucket_id ORDER BY seq DESC) AS newest
    FROM change_log
) WHERE newest = 1;
DROP INDEX change_log_key;
CREATE INDEX change_log_marks ON change_log (bucket_id, seq, at) WHERE mark;
)sql",
        // 10: a live bucket's newest row is held in its own row, which every commit writes anyway, so
        // the heads table no longer costs each commit a page of its own; it keeps the heads of deleted
        // buckets, whose rows stay restorable. The triggers move a head across when a bucket is deleted or
        // comes back, so a head is always in exactly one of the two places.
        R"sql(
ALTER TABLE buckets ADD COLUMN log_head INTEGER;
UPDATE buckets SET log_head = (SELECT head FROM change_log_heads WHERE bucket_id = buckets.id);
DELETE FROM change_log_heads WHERE bucket_id IN (SELECT id FROM buckets);
CREATE TRIGGER buckets_keep_log_head BEFORE DELETE ON buckets WHEN OLD.log_head IS NOT NULL BEGIN
    INSERT OR REPLACE INTO change_log_heads (bucket_id, head) VALUES (OLD.id, OLD.log_head);
END;
CREATE TRIGGER buckets_take_log_head AFTER INSERT ON buckets BEGIN
    UPDATE buckets SET log_head = (SELECT head FROM change_log_heads WHERE bucket_id = NEW.id)
    WHERE id = NEW.id;
    DELETE FROM change_log_heads WHERE bucket_id = NEW.id;
END;
)sql",
    };
    return all;
}

} // namespace

void migrate(Database& db) {
    migrateTo(db, static_cast<std::int64_t>(steps().size()));
}

void migrateTo(Database& db, std::int64_t target) {
    auto version = [&db] {
        auto statement = db.prepare("PRAGMA user_version");
        statement.step();
        return statement.integer(0);
    };
    const auto& all = steps();
    auto current = version();
    if (current > static_cast<std::int64_t>(all.size())) {
        throw StorageError("the database has schema version " + std::to_string(current) +
                           ", newer than this server knows (" + std::to_string(all.size()) + ")");
    }
    for (auto next = current; next < std::min(target, static_cast<std::int64_t>(all.size())); ++next) {
        Transaction transaction(db);
        if (version() != next) {
            continue; // another process ran this step first
        }
        db.exec(all[static_cast<std::size_t>(next)]);
        db.exec("PRAGMA user_version = " + std::to_string(next + 1));
        transaction.commit();
    }
}

} // namespace nubo::server::sqlite
