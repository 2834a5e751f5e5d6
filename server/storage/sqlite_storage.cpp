/*
 * Implements the storage interface on one SQLite file through two connections, one for API
 * requests and one for room commits, each used only under its own mutex. The constructor brings
 * the schema up to date before any method runs. API methods run short statements or transactions
 * on `api_`. `commitRoomWrites` claims each bucket's change numbers, applies task upserts and
 * deletes, and appends linked change-log rows on `writer_` in one transaction per batch.
 * `changesSince` reads those rows back through `LogChain` inside a read snapshot.
 */
#include "base/ascii_text.h"
#include "storage/sqlite_checkpointer.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_log_chain.h"
#include "storage/sqlite_migrations.h"
#include "storage/storage.h"

#include <algorithm>
#include <mutex>

namespace nubo::server {

namespace {

using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

/// An empty text as SQL NULL: a log row with no change set kept.
std::optional<std::string_view> textOrNull(const std::string& text) {
    // The view points into the caller's string, so that string must outlive the statement run that
    // binds it; the writes' texts do.
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
}

// A NULL column, such as `last_used` before a token's first use, becomes nothing instead of zero.
std::optional<std::int64_t> optionalInteger(const sqlite::Statement& row, int column) {
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return row.integer(column);
}

// Two connections: room commits go through their own so that a group commit never waits behind an API
// request, and WAL lets API reads run while it writes. A third, the checkpointer's, copies the log back
// into the database file off the committer's path.
class SqliteStorage final : public Storage {
public:
    // Members are built in declaration order, not in this list's order: `writer_` is declared
    // before `checkpointer_`, so it is open by the time the checkpointer takes it. Migration runs
    // once all three connections are open.
    explicit SqliteStorage(const std::string& path)
        : api_(path), writer_(path), checkpointer_(path, writer_) {
        sqlite::migrate(api_);
    }

    // The lookup and the insert share a transaction, so two sign-ins of the same provider key
    // cannot both insert. An existing user keeps its uid and creation time but takes the login it
    // signs in with now.
    UserRecord findOrCreateUser(const std::string& provider, const std::string& providerKey,
                                const std::string& login, const std::string& newUid, TimeMs now) override {
        std::lock_guard lock(apiMutex_);
        Transaction transaction(api_);
        auto find = api_.prepare(
            "SELECT uid, login, created_at FROM users WHERE provider = ?1 AND provider_key = ?2");
        find.bindAll(provider, providerKey);
        UserRecord user;
        if (find.step()) {
            user = {find.text(0), login, find.integer(2)};
            // Only a changed login is written back, together with its lowercase form that
            // `findUserByLogin` searches.
            if (find.text(1) != login) {
                api_.prepare("UPDATE users SET login = ?2, login_lower = ?3 WHERE uid = ?1")
                    .bindAll(user.uid, login, asciiLower(login))
                    .run();
            }
        } else {
            user = {newUid, login, now};
            api_.prepare("INSERT INTO users (uid, provider, provider_key, login, login_lower, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                .bindAll(newUid, provider, providerKey, login, asciiLower(login), now)
                .run();
        }
        transaction.commit();
        return user;
    }

    std::optional<UserRecord> findUser(const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare("SELECT uid, login, created_at FROM users WHERE uid = ?1");
        row.bindAll(uid);
        if (!row.step()) {
            return std::nullopt;
        }
        return UserRecord{row.text(0), row.text(1), row.integer(2)};
    }

    std::optional<UserRecord> findUserByLogin(const std::string& login) override {
        std::lock_guard lock(apiMutex_);
        // The oldest account wins should two providers ever hold the same login.
        auto row = api_.prepare(
            "SELECT uid, login, created_at FROM users WHERE login_lower = ?1 ORDER BY created_at LIMIT 1");
        row.bindAll(asciiLower(login));
        if (!row.step()) {
            return std::nullopt;
        }
        return UserRecord{row.text(0), row.text(1), row.integer(2)};
    }

    // Bucket and owner membership commit together, so a bucket never exists without its owner.
    // `seq` starts at its default 0, and the `buckets_take_log_head` trigger pulls in a kept log
    // head if a bucket with this id existed before.
    void createBucket(const BucketRecord& bucket, const std::string& ownerUsername) override {
        std::lock_guard lock(apiMutex_);
        Transaction transaction(api_);
        api_.prepare("INSERT INTO buckets (id, name, owner_uid, created_at) VALUES (?1, ?2, ?3, ?4)")
            .bindAll(bucket.bucketId, bucket.name, bucket.ownerUid, bucket.createdAt)
            .run();
        api_.prepare("INSERT INTO members (bucket_id, uid, role, username, joined_at) VALUES (?1, ?2, "
                     "'owner', ?3, ?4)")
            .bindAll(bucket.bucketId, bucket.ownerUid, ownerUsername, bucket.createdAt)
            .run();
        transaction.commit();
    }

    std::vector<BucketListing> listBuckets(const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        // `b.owner_uid = m.uid` comes back as 1 or 0, read as a bool below; the subquery counts
        // every member of each listed bucket.
        auto row = api_.prepare("SELECT b.id, b.name, b.owner_uid = m.uid, "
                                "(SELECT COUNT(*) FROM members c WHERE c.bucket_id = b.id), m.joined_at "
                                "FROM members m JOIN buckets b ON b.id = m.bucket_id WHERE m.uid = ?1 "
                                "ORDER BY m.joined_at, b.created_at, b.id");
        row.bindAll(uid);
        std::vector<BucketListing> buckets;
        while (row.step()) {
            buckets.push_back({row.text(0), row.text(1), row.integer(2) != 0,
                               static_cast<int>(row.integer(3)), row.integer(4)});
        }
        return buckets;
    }

    std::optional<BucketRecord> findBucket(const std::string& bucketId) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare("SELECT id, name, owner_uid, created_at FROM buckets WHERE id = ?1");
        row.bindAll(bucketId);
        if (!row.step()) {
            return std::nullopt;
        }
        return BucketRecord{row.text(0), row.text(1), row.text(2), row.integer(3)};
    }

    bool renameBucket(const std::string& bucketId, const std::string& name) override {
        std::lock_guard lock(apiMutex_);
        api_.prepare("UPDATE buckets SET name = ?2 WHERE id = ?1").bindAll(bucketId, name).run();
        // `changes()` counts the rows of the last statement on this connection, and the mutex
        // keeps any other statement from running in between.
        return api_.changes() > 0;
    }

    void deleteBucket(const std::string& bucketId) override {
        std::lock_guard lock(apiMutex_);
        // The `buckets_keep_log_head` trigger copies the bucket's `log_head` into
        // `change_log_heads` before the row goes. `change_log` has no foreign key, so the bucket's
        // log rows stay.
        api_.prepare("DELETE FROM buckets WHERE id = ?1").bindAll(bucketId).run();
    }

    std::optional<Role> memberRole(const std::string& bucketId, const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare("SELECT role FROM members WHERE bucket_id = ?1 AND uid = ?2");
        row.bindAll(bucketId, uid);
        if (!row.step()) {
            return std::nullopt;
        }
        // Any stored role other than "owner" reads as a plain member.
        return roleNamed(row.text(0));
    }

    std::vector<MemberRecord> listMembers(const std::string& bucketId) override {
        std::lock_guard lock(apiMutex_);
        // The login the server knows now, so a renamed user shows under the new name.
        auto row = api_.prepare("SELECT m.uid, m.role, COALESCE(u.login, m.username), m.joined_at "
                                "FROM members m LEFT JOIN users u ON u.uid = m.uid WHERE m.bucket_id = ?1 "
                                "ORDER BY m.role <> 'owner', m.joined_at, m.uid");
        row.bindAll(bucketId);
        std::vector<MemberRecord> members;
        while (row.step()) {
            members.push_back({row.text(0), roleNamed(row.text(1)), row.text(2), row.integer(3)});
        }
        return members;
    }

    bool removeMember(const std::string& bucketId, const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        api_.prepare("DELETE FROM members WHERE bucket_id = ?1 AND uid = ?2").bindAll(bucketId, uid).run();
        return api_.changes() > 0;
    }

    void createInvite(const InviteRecord& invite) override {
        std::lock_guard lock(apiMutex_);
        // The schema's UNIQUE (bucket_id, target_uid) rejects a second invite of the same user to
        // the same bucket.
        api_.prepare("INSERT INTO invites (id, bucket_id, from_uid, target_uid, created_at) VALUES (?1, ?2, "
                     "?3, ?4, ?5)")
            .bindAll(invite.id, invite.bucketId, invite.fromUid, invite.targetUid, invite.createdAt)
            .run();
    }

    // The inner join on buckets drops invites whose bucket is gone, and missing users read as an
    // empty login. The text ends in a space so that an appended WHERE follows it, and its column
    // order is the one `readInvite` reads.
    static constexpr const char* INVITE_COLUMNS =
        "SELECT i.id, i.bucket_id, b.name, i.from_uid, COALESCE(f.login, ''), i.target_uid, "
        "COALESCE(t.login, ''), "
        "i.created_at FROM invites i JOIN buckets b ON b.id = i.bucket_id "
        "LEFT JOIN users f ON f.uid = i.from_uid LEFT JOIN users t ON t.uid = i.target_uid ";

    static InviteRecord readInvite(const sqlite::Statement& row) {
        return {row.text(0), row.text(1), row.text(2), row.text(3),
                row.text(4), row.text(5), row.text(6), row.integer(7)};
    }

    std::optional<InviteRecord> findInvite(const std::string& inviteId) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare(std::string(INVITE_COLUMNS) + "WHERE i.id = ?1");
        row.bindAll(inviteId);
        if (!row.step()) {
            return std::nullopt;
        }
        return readInvite(row);
    }

    bool hasPendingInvite(const std::string& bucketId, const std::string& targetUid) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare("SELECT 1 FROM invites WHERE bucket_id = ?1 AND target_uid = ?2");
        row.bindAll(bucketId, targetUid);
        return row.step();
    }

    std::vector<InviteRecord> listInvitesFor(const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare(std::string(INVITE_COLUMNS) +
                                "WHERE i.target_uid = ?1 ORDER BY i.created_at DESC, i.id");
        row.bindAll(uid);
        std::vector<InviteRecord> invites;
        while (row.step()) {
            invites.push_back(readInvite(row));
        }
        return invites;
    }

    // The membership insert and the invite delete commit together.
    bool acceptInvite(const std::string& inviteId, const std::string& username, TimeMs now) override {
        std::lock_guard lock(apiMutex_);
        Transaction transaction(api_);
        auto row = api_.prepare("SELECT bucket_id, target_uid FROM invites WHERE id = ?1");
        row.bindAll(inviteId);
        if (!row.step()) {
            return false;
        }
        // A user who is already a member keeps their row and role, and the invite is still removed
        // and true returned.
        api_.prepare("INSERT INTO members (bucket_id, uid, role, username, joined_at) VALUES (?1, ?2, "
                     "'member', ?3, ?4) "
                     "ON CONFLICT (bucket_id, uid) DO NOTHING")
            .bindAll(row.text(0), row.text(1), username, now)
            .run();
        api_.prepare("DELETE FROM invites WHERE id = ?1").bindAll(inviteId).run();
        transaction.commit();
        return true;
    }

    bool deleteInvite(const std::string& inviteId) override {
        std::lock_guard lock(apiMutex_);
        api_.prepare("DELETE FROM invites WHERE id = ?1").bindAll(inviteId).run();
        return api_.changes() > 0;
    }

    std::optional<AgentTokenInfo> agentToken(const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        auto row = api_.prepare("SELECT created_at, last_used FROM agent_tokens WHERE uid = ?1");
        row.bindAll(uid);
        if (!row.step()) {
            return std::nullopt;
        }
        return AgentTokenInfo{row.integer(0), optionalInteger(row, 1)};
    }

    void setAgentToken(const std::string& uid, const std::string& tokenHash, TimeMs now) override {
        std::lock_guard lock(apiMutex_);
        // One row per uid: a new token replaces the hash, restarts `created_at` at `now` and
        // clears `last_used`.
        api_.prepare("INSERT INTO agent_tokens (uid, token_hash, created_at) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (uid) DO UPDATE SET token_hash = excluded.token_hash, "
                     "created_at = excluded.created_at, last_used = NULL")
            .bindAll(uid, tokenHash, now)
            .run();
    }

    bool deleteAgentToken(const std::string& uid) override {
        std::lock_guard lock(apiMutex_);
        api_.prepare("DELETE FROM agent_tokens WHERE uid = ?1").bindAll(uid).run();
        return api_.changes() > 0;
    }

    std::optional<std::string> useAgentToken(const std::string& tokenHash, TimeMs now) override {
        std::lock_guard lock(apiMutex_);
        // `token_hash` is UNIQUE, so RETURNING yields at most one uid; no row means no such token.
        auto row = api_.prepare("UPDATE agent_tokens SET last_used = ?2 WHERE token_hash = ?1 RETURNING uid");
        row.bindAll(tokenHash, now);
        if (!row.step()) {
            return std::nullopt;
        }
        std::string uid = row.text(0);
        row.run();
        return uid;
    }

    // An unknown bucket answers seq 0 and no tasks, the same as a new empty bucket.
    RoomData loadRoom(const std::string& bucketId) override {
        std::lock_guard lock(apiMutex_);
        RoomData data;
        auto seq = api_.prepare("SELECT seq FROM buckets WHERE id = ?1");
        seq.bindAll(bucketId);
        if (seq.step()) {
            data.seq = seq.integer(0);
        }
        // Tasks with equal `pos` fall back to creation time, then id, so the order is the same on
        // every load.
        auto row = api_.prepare("SELECT body FROM tasks WHERE bucket_id = ?1 ORDER BY pos, created_at, id");
        row.bindAll(bucketId);
        while (row.step()) {
            data.taskJson.push_back(row.text(0));
        }
        return data;
    }

    // One server has the file to itself, so nothing else numbers its buckets' changes: a write finds its
    // bucket moved on only when the bucket was deleted, and there is nothing to rebase it on.
    std::vector<CommitOutcome> commitRoomWrites(const std::vector<RoomWrite>& writes,
                                                const RebaseWrite& /*rebase*/) override {
        // Only the committer's path takes `writerMutex_`, so a batch never waits for an API
        // request's lock.
        std::lock_guard lock(writerMutex_);
        if (!roomStatements_) {
            // Prepared once: the committer calls this for every batch, hundreds of times a second. Their
            // texts are the writes' own, which outlive each run.
            constexpr auto inPlace = sqlite::TextBinding::InPlace;
            // The statements are built on the first call and kept in `roomStatements_` for later
            // batches, all on `writer_`.
            roomStatements_.emplace(RoomStatements{
                writer_.prepare("INSERT INTO tasks (bucket_id, id, pos, created_at, body) "
                                "VALUES (?1, ?2, ?3, ?4, ?5) "
                                "ON CONFLICT (bucket_id, id) DO UPDATE SET pos = excluded.pos, "
                                "created_at = excluded.created_at, body = excluded.body",
                                inPlace),
                writer_.prepare("DELETE FROM tasks WHERE bucket_id = ?1 AND id = ?2", inPlace),
                writer_.prepare("UPDATE buckets SET seq = ?3 WHERE id = ?1 AND seq = ?2", inPlace),
                writer_.prepare("INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, "
                                "before, origin, changes, fields, wholes, prev, mark) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?7 <> '{}', ?11, ?12)",
                                inPlace),
                writer_.prepare("SELECT log_head FROM buckets WHERE id = ?1 AND log_head IS NOT NULL",
                                inPlace),
                writer_.prepare("UPDATE buckets SET log_head = ?2 WHERE id = ?1", inPlace)});
        }
        // The binding takes the fields in declaration order, so this list must follow the order of
        // `RoomStatements`.
        auto& [upsert, remove, claim, logChange, readHead, writeHead] = *roomStatements_;
        std::vector<CommitOutcome> outcomes;
        outcomes.reserve(writes.size());
        // The whole batch is one transaction: one durable commit covers every write's outcome.
        Transaction transaction(writer_);
        for (const auto& write : writes) {
            // Each statement resets once run, however the run ends, so a failed batch leaves none half-run.
            // A bucket that moved on, or was deleted while its last changes waited, takes nothing of this
            // write.
            claim.bindAll(write.bucketId, write.firstSeq - 1, write.lastSeq).run();
            if (writer_.changes() == 0) {
                outcomes.push_back(CommitOutcome::Stale);
                continue;
            }
            outcomes.push_back(CommitOutcome::Stored);
            // Deletes run before upserts, so a task both deleted and upserted in one write ends up
            // stored.
            for (const auto& id : write.deletes) {
                remove.bindAll(write.bucketId, id).run();
            }
            for (const auto& task : write.upserts) {
                upsert.bindAll(write.bucketId, task.id, task.pos, task.createdAt, task.json).run();
            }
            // A write without history leaves the log and the bucket's `log_head` as they were.
            if (write.history.empty()) {
                continue;
            }
            // Each row links to the bucket's row before it (see sqlite_log_chain.h).
            std::optional<std::int64_t> previousRow = readHead.bindAll(write.bucketId).firstInteger();
            // The number the claim just checked, from which the first row's mark is judged.
            std::int64_t previousSeq = write.firstSeq - 1;
            for (const auto& change : write.history) {
                // `wholes` is worked out in SQL from `before` (`?7 <> '{}'`), so the flag always
                // matches the stored text.
                logChange
                    .bindAll(write.bucketId, change.seq, change.at, change.author.uid,
                             static_cast<std::int64_t>(change.author.agent ? 1 : 0),
                             sqlite::storedTaskIds(change), change.before, change.origin,
                             textOrNull(change.changes), textOrNull(change.fields), previousRow,
                             static_cast<std::int64_t>(sqlite::isMarkedRow(previousSeq, change.seq) ? 1 : 0))
                    .run();
                // The last row this connection inserted is the one just logged, and it becomes the
                // next row's `prev`.
                previousRow = sqlite3_last_insert_rowid(writer_.handle());
                previousSeq = change.seq;
            }
            // `history` is not empty here, so the loop has set `previousRow` to the newest row,
            // which becomes the bucket's head.
            writeHead.bindAll(write.bucketId, *previousRow).run();
        }
        transaction.commit();
        return outcomes;
    }

    ChangesSince changesSince(const std::string& bucketId, std::int64_t seq) override {
        std::lock_guard lock(apiMutex_);
        ChangesSince since;
        // A read snapshot keeps a concurrent commit from landing between reading the number and
        // walking the rows.
        Transaction snapshot(api_, sqlite::Access::Read);
        // The number first: every change up to it was committed with it, so the rows read next hold them
        // all.
        auto stored = api_.prepare("SELECT seq FROM buckets WHERE id = ?1");
        stored.bindAll(bucketId);
        if (!stored.step()) {
            // A missing bucket answers `bucketExists` false and no changes.
            return since;
        }
        since.bucketExists = true;
        since.seq = stored.integer(0);
        // The two extra columns follow the chain's own, so they are read at 2 and 3 below.
        sqlite::LogChain chain(api_, "origin, changes");
        chain.start(bucketId, since.seq);
        // The walk starts at the stored number and goes back, stopping at the first row at or
        // below `seq`. With stored 12 and `seq` 9, it reads 12, 11 and 10 and stops at 9; a pruned
        // number is simply absent.
        while (chain.next() && chain.seq() > seq) {
            const auto& row = chain.row();
            // A NULL origin or change set, from rows logged before those columns, becomes an empty
            // string.
            since.changes.push_back({chain.seq(), row.isNull(2) ? std::string() : row.text(2),
                                     row.isNull(3) ? std::string() : row.text(3)});
        }
        // The walk went newest first, and the reversal turns it into number order: 10, 11, 12.
        std::reverse(since.changes.begin(), since.changes.end());
        return since;
    }

private:
    // Guards `api_` and every statement prepared on it.
    std::mutex apiMutex_;
    Database api_;
    // The prepared statements of a commit, reused from batch to batch and reset after each run.
    struct RoomStatements {
        Statement upsert;
        Statement remove;
        Statement claim;
        Statement logChange;
        Statement readHead;
        Statement writeHead;
    };

    std::mutex writerMutex_;
    Database writer_;
    std::optional<RoomStatements> roomStatements_; // guarded by writerMutex_
    // Declared after `writer_`, so it is built after it and destroyed before it.
    sqlite::WalCheckpointer checkpointer_;
};

} // namespace

// The constructor opens the connections and migrates, so a database newer than the server throws
// here.
std::unique_ptr<Storage> openSqliteStorage(const std::string& path) {
    return std::make_unique<SqliteStorage>(path);
}

} // namespace nubo::server
