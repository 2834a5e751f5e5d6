#include "storage/pg_storage.h"

#include "base/ascii_text.h"
#include "storage/pg_listener.h"
#include "storage/pg_migrations.h"

#include <algorithm>
#include <mutex>

namespace nubo::server {

namespace {

using pg::Connection;
using pg::Pool;
using pg::Result;
using pg::Transaction;

const std::string INVITE_COLUMNS =
    "SELECT i.id, i.bucket_id, b.name, i.from_uid, COALESCE(f.login, ''), i.target_uid, "
    "COALESCE(t.login, ''), i.created_at FROM invites i JOIN buckets b ON b.id = i.bucket_id "
    "LEFT JOIN users f ON f.uid = i.from_uid LEFT JOIN users t ON t.uid = i.target_uid ";

InviteRecord readInvite(const Result& row, int at) {
    return {row.text(at, 0), row.text(at, 1), row.text(at, 2), row.text(at, 3),
            row.text(at, 4), row.text(at, 5), row.text(at, 6), row.integer(at, 7)};
}

/// An empty text as SQL NULL: a log row with no change set kept.
pg::Param textOrNull(const std::string& text) {
    return text.empty() ? std::nullopt : pg::Param(text);
}

UserRecord readUser(const Result& row) {
    return {row.text(0, 0), row.text(0, 1), row.integer(0, 2)};
}

// API requests take a pooled connection each; room commits go through a connection of their own, so a
// group commit never waits for a free one behind API requests.
class PostgresStorage final : public Storage {
public:
    explicit PostgresStorage(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

    UserRecord findOrCreateUser(const std::string& provider, const std::string& providerKey,
                                const std::string& login, const std::string& newUid, TimeMs now) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        // Two servers signing the same new user in at once: one inserts, the other finds the row.
        db->query("INSERT INTO users (uid, provider, provider_key, login, login_lower, created_at) "
                  "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (provider, provider_key) DO NOTHING",
                  newUid, provider, providerKey, login, asciiLower(login), now);
        auto found = db->query("SELECT uid, login, created_at FROM users WHERE provider = $1 AND "
                               "provider_key = $2",
                               provider, providerKey);
        UserRecord user{found.text(0, 0), login, found.integer(0, 2)};
        if (found.text(0, 1) != login) {
            db->query("UPDATE users SET login = $2, login_lower = $3 WHERE uid = $1", user.uid, login,
                      asciiLower(login));
        }
        transaction.commit();
        return user;
    }

    std::optional<UserRecord> findUser(const std::string& uid) override {
        auto row = pool_->lease()->query("SELECT uid, login, created_at FROM users WHERE uid = $1", uid);
        return row.empty() ? std::nullopt : std::optional(readUser(row));
    }

    std::optional<UserRecord> findUserByLogin(const std::string& login) override {
        // The oldest account wins should two providers ever hold the same login.
        auto row = pool_->lease()->query("SELECT uid, login, created_at FROM users WHERE login_lower = $1 "
                                         "ORDER BY created_at LIMIT 1",
                                         asciiLower(login));
        return row.empty() ? std::nullopt : std::optional(readUser(row));
    }

    void createBucket(const BucketRecord& bucket, const std::string& ownerUsername) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        db->query("INSERT INTO buckets (id, name, owner_uid, created_at) VALUES ($1, $2, $3, $4)",
                  bucket.bucketId, bucket.name, bucket.ownerUid, bucket.createdAt);
        db->query("INSERT INTO members (bucket_id, uid, role, username, joined_at) VALUES ($1, $2, 'owner', "
                  "$3, $4)",
                  bucket.bucketId, bucket.ownerUid, ownerUsername, bucket.createdAt);
        transaction.commit();
    }

    std::vector<BucketListing> listBuckets(const std::string& uid) override {
        auto row =
            pool_->lease()->query("SELECT b.id, b.name, b.owner_uid = m.uid, "
                                  "(SELECT COUNT(*) FROM members c WHERE c.bucket_id = b.id), m.joined_at "
                                  "FROM members m JOIN buckets b ON b.id = m.bucket_id WHERE m.uid = $1 "
                                  "ORDER BY m.joined_at, b.created_at, b.id",
                                  uid);
        std::vector<BucketListing> buckets;
        buckets.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            buckets.push_back({row.text(i, 0), row.text(i, 1), row.boolean(i, 2),
                               static_cast<int>(row.integer(i, 3)), row.integer(i, 4)});
        }
        return buckets;
    }

    std::optional<BucketRecord> findBucket(const std::string& bucketId) override {
        auto row = pool_->lease()->query("SELECT id, name, owner_uid, created_at FROM buckets WHERE id = $1",
                                         bucketId);
        if (row.empty()) {
            return std::nullopt;
        }
        return BucketRecord{row.text(0, 0), row.text(0, 1), row.text(0, 2), row.integer(0, 3)};
    }

    bool renameBucket(const std::string& bucketId, const std::string& name) override {
        return pool_->lease()
                   ->query("UPDATE buckets SET name = $2 WHERE id = $1", bucketId, name)
                   .affected() > 0;
    }

    void deleteBucket(const std::string& bucketId) override {
        // Told to every server at the commit, so each closes the bucket's connections it carries.
        pool_->lease()->query("WITH gone AS (DELETE FROM buckets WHERE id = $1 RETURNING id) "
                              "SELECT pg_notify($2, $3) FROM gone",
                              bucketId, pg::ROOMS_CHANNEL,
                              pg::noticeText({pg::RoomNotice::Kind::BucketDeleted, bucketId, 0, {}}));
    }

    std::optional<Role> memberRole(const std::string& bucketId, const std::string& uid) override {
        auto row = pool_->lease()->query("SELECT role FROM members WHERE bucket_id = $1 AND uid = $2",
                                         bucketId, uid);
        return row.empty() ? std::nullopt : std::optional(roleNamed(row.textView(0, 0)));
    }

    std::vector<MemberRecord> listMembers(const std::string& bucketId) override {
        // The login the server knows now, so a renamed user shows under the new name.
        auto row =
            pool_->lease()->query("SELECT m.uid, m.role, COALESCE(u.login, m.username), m.joined_at "
                                  "FROM members m LEFT JOIN users u ON u.uid = m.uid WHERE m.bucket_id = $1 "
                                  "ORDER BY m.role <> 'owner', m.joined_at, m.uid",
                                  bucketId);
        std::vector<MemberRecord> members;
        members.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            members.push_back(
                {row.text(i, 0), roleNamed(row.textView(i, 1)), row.text(i, 2), row.integer(i, 3)});
        }
        return members;
    }

    bool removeMember(const std::string& bucketId, const std::string& uid) override {
        // Told to every server at the commit, so each closes that member's connections it carries.
        return !pool_->lease()
                    ->query(
                        "WITH gone AS (DELETE FROM members WHERE bucket_id = $1 AND uid = $2 RETURNING uid) "
                        "SELECT pg_notify($3, $4) FROM gone",
                        bucketId, uid, pg::ROOMS_CHANNEL,
                        pg::noticeText({pg::RoomNotice::Kind::MemberRemoved, bucketId, 0, uid}))
                    .empty();
    }

    void createInvite(const InviteRecord& invite) override {
        pool_->lease()->query("INSERT INTO invites (id, bucket_id, from_uid, target_uid, created_at) VALUES "
                              "($1, $2, $3, $4, $5)",
                              invite.id, invite.bucketId, invite.fromUid, invite.targetUid, invite.createdAt);
    }

    std::optional<InviteRecord> findInvite(const std::string& inviteId) override {
        auto row = pool_->lease()->query(INVITE_COLUMNS + "WHERE i.id = $1", inviteId);
        return row.empty() ? std::nullopt : std::optional(readInvite(row, 0));
    }

    bool hasPendingInvite(const std::string& bucketId, const std::string& targetUid) override {
        return !pool_->lease()
                    ->query("SELECT 1 FROM invites WHERE bucket_id = $1 AND target_uid = $2", bucketId,
                            targetUid)
                    .empty();
    }

    std::vector<InviteRecord> listInvitesFor(const std::string& uid) override {
        auto row = pool_->lease()->query(
            INVITE_COLUMNS + "WHERE i.target_uid = $1 ORDER BY i.created_at DESC, i.id", uid);
        std::vector<InviteRecord> invites;
        invites.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            invites.push_back(readInvite(row, i));
        }
        return invites;
    }

    bool acceptInvite(const std::string& inviteId, const std::string& username, TimeMs now) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        // Taking the invite first makes a second accept, on this server or another, find it gone.
        auto row = db->query("DELETE FROM invites WHERE id = $1 RETURNING bucket_id, target_uid", inviteId);
        if (row.empty()) {
            return false;
        }
        db->query("INSERT INTO members (bucket_id, uid, role, username, joined_at) VALUES ($1, $2, 'member', "
                  "$3, $4) ON CONFLICT (bucket_id, uid) DO NOTHING",
                  row.text(0, 0), row.text(0, 1), username, now);
        transaction.commit();
        return true;
    }

    bool deleteInvite(const std::string& inviteId) override {
        return pool_->lease()->query("DELETE FROM invites WHERE id = $1", inviteId).affected() > 0;
    }

    std::optional<AgentTokenInfo> agentToken(const std::string& uid) override {
        auto row =
            pool_->lease()->query("SELECT created_at, last_used FROM agent_tokens WHERE uid = $1", uid);
        if (row.empty()) {
            return std::nullopt;
        }
        return AgentTokenInfo{row.integer(0, 0), row.optionalInteger(0, 1)};
    }

    void setAgentToken(const std::string& uid, const std::string& tokenHash, TimeMs now) override {
        pool_->lease()->query("INSERT INTO agent_tokens (uid, token_hash, created_at) VALUES ($1, $2, $3) "
                              "ON CONFLICT (uid) DO UPDATE SET token_hash = excluded.token_hash, "
                              "created_at = excluded.created_at, last_used = NULL",
                              uid, tokenHash, now);
    }

    bool deleteAgentToken(const std::string& uid) override {
        return pool_->lease()->query("DELETE FROM agent_tokens WHERE uid = $1", uid).affected() > 0;
    }

    std::optional<std::string> useAgentToken(const std::string& tokenHash, TimeMs now) override {
        auto row = pool_->lease()->query(
            "UPDATE agent_tokens SET last_used = $2 WHERE token_hash = $1 RETURNING uid", tokenHash, now);
        return row.empty() ? std::nullopt : std::optional(row.text(0, 0));
    }

    RoomData loadRoom(const std::string& bucketId) override {
        auto db = pool_->lease();
        // One snapshot for both reads, so the number matches the tasks even while the writer commits.
        Transaction transaction(*db);
        db->exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        RoomData data;
        auto seq = db->query("SELECT seq FROM buckets WHERE id = $1", bucketId);
        if (!seq.empty()) {
            data.seq = seq.integer(0, 0);
        }
        auto row =
            db->query("SELECT body FROM tasks WHERE bucket_id = $1 ORDER BY pos, created_at, id", bucketId);
        data.taskJson.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            data.taskJson.push_back(row.text(i, 0));
        }
        transaction.commit();
        return data;
    }

    std::vector<CommitOutcome> commitRoomWrites(const std::vector<RoomWrite>& writes) override {
        static const std::string BEGIN = "BEGIN";
        static const std::string COMMIT = "COMMIT";
        static const std::string NOTIFY = "SELECT pg_notify($1, $2)";
        static const std::string CLAIM = "UPDATE buckets SET seq = $3 WHERE id = $1 AND seq = $2";
        static const std::string REMOVE = "DELETE FROM tasks WHERE bucket_id = $1 AND id = $2";
        static const std::string UPSERT =
            "INSERT INTO tasks (bucket_id, id, pos, created_at, body) "
            "VALUES ($1, $2, $3::double precision, $4::bigint, $5) "
            "ON CONFLICT (bucket_id, id) DO UPDATE SET pos = excluded.pos, created_at = excluded.created_at, "
            "body = excluded.body";
        static const std::string LOG =
            "INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, before, origin, "
            "changes, fields) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (bucket_id, seq) DO UPDATE SET "
            "at = excluded.at, author_uid = excluded.author_uid, agent = excluded.agent, "
            "task_ids = excluded.task_ids, before = excluded.before, origin = excluded.origin, "
            "changes = excluded.changes, fields = excluded.fields";
        // Buckets are claimed in one order on every server, so two servers claiming the same buckets in
        // one batch each wait for the other instead of deadlocking.
        std::vector<std::size_t> order(writes.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&writes](std::size_t a, std::size_t b) {
            return writes[a].bucketId < writes[b].bucketId;
        });
        // First round trip: claim each bucket's numbers. A claim holds the bucket's row to the commit, so
        // no other server stores that bucket's changes in between; one that fails leaves its bucket out.
        std::vector<Connection::Step> claims = {{&BEGIN, {}}};
        for (std::size_t i : order) {
            claims.push_back(
                {&CLAIM, pg::params(writes[i].bucketId, writes[i].firstSeq - 1, writes[i].lastSeq)});
        }
        std::vector<CommitOutcome> outcomes(writes.size(), CommitOutcome::Stale);
        // Second round trip: the claimed buckets' rows, and the commit.
        std::vector<Connection::Step> steps;
        std::lock_guard lock(writerMutex_);
        if (!writer_ || !writer_->stillOpen()) {
            writer_.reset();
            writer_ = pool_->openDedicated();
        }
        try {
            auto claimed = writer_->runPipeline(claims);
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (claimed[k + 1].affected() == 0) {
                    continue;
                }
                const RoomWrite& write = writes[order[k]];
                outcomes[order[k]] = CommitOutcome::Stored;
                for (const auto& id : write.deletes) {
                    steps.push_back({&REMOVE, pg::params(write.bucketId, id)});
                }
                for (const auto& task : write.upserts) {
                    steps.push_back(
                        {&UPSERT, pg::params(write.bucketId, task.id, task.pos, task.createdAt, task.json)});
                }
                for (const auto& change : write.history) {
                    steps.push_back(
                        {&LOG, pg::params(write.bucketId, change.seq, change.at, change.author.uid,
                                          change.author.agent, change.taskIds, change.before, change.origin,
                                          textOrNull(change.changes), textOrNull(change.fields))});
                }
                // Delivered at the commit, in commit order: the other servers' rooms read the log then.
                steps.push_back(
                    {&NOTIFY,
                     pg::params(pg::ROOMS_CHANNEL,
                                pg::noticeText(
                                    {pg::RoomNotice::Kind::Changed, write.bucketId, write.lastSeq, {}}))});
            }
            steps.push_back({&COMMIT, {}});
            writer_->runPipeline(steps);
        } catch (const StorageError&) {
            // Whatever state the connection is in now (an open transaction, perhaps aborted), the next
            // batch starts on a fresh one; closing this one rolls back what it began.
            writer_.reset();
            throw;
        }
        return outcomes;
    }

    ChangesSince changesSince(const std::string& bucketId, std::int64_t seq) override {
        auto db = pool_->lease();
        ChangesSince since;
        // The number first: every change up to it was committed with it, so the rows read next hold them
        // all, and a change committed in between is left for the next read.
        auto stored = db->query("SELECT seq FROM buckets WHERE id = $1", bucketId);
        if (stored.empty()) {
            return since;
        }
        since.bucketExists = true;
        since.seq = stored.integer(0, 0);
        auto row = db->query("SELECT seq, origin, changes FROM change_log WHERE bucket_id = $1 AND seq > $2 "
                             "AND seq <= $3 ORDER BY seq",
                             bucketId, seq, since.seq);
        since.changes.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            since.changes.push_back({row.integer(i, 0), row.text(i, 1), row.text(i, 2)});
        }
        return since;
    }

private:
    std::shared_ptr<Pool> pool_;
    std::mutex writerMutex_;
    std::unique_ptr<Connection> writer_; // guarded by writerMutex_
};

} // namespace

std::shared_ptr<pg::Pool> openPostgresPool(const pg::ConnectionSettings& settings, std::size_t size) {
    auto pool = std::make_shared<Pool>(settings, size);
    pg::migrate(*pool->lease());
    return pool;
}

std::unique_ptr<Storage> openPostgresStorage(std::shared_ptr<pg::Pool> pool) {
    return std::make_unique<PostgresStorage>(std::move(pool));
}

} // namespace nubo::server
