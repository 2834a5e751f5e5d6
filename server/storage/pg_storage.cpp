#include "storage/pg_storage.h"

#include "base/ascii_text.h"
#include "storage/pg_listener.h"
#include "storage/pg_migrations.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <unordered_map>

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

// API requests take a pooled connection each; room commits go through connections of their own, one for
// each committer that commits at once, so a group commit never waits behind API requests or another
// lane's commit.
class PostgresStorage final : public Storage {
public:
    PostgresStorage(std::shared_ptr<Pool> pool, std::size_t writers)
        : pool_(std::move(pool)), writers_(pool_->settings(), writers) {}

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

    std::vector<CommitOutcome> commitRoomWrites(const std::vector<RoomWrite>& writes,
                                                const RebaseWrite& rebase) override {
        std::vector<std::size_t> order(writes.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&writes](std::size_t a, std::size_t b) {
            return writes[a].bucketId < writes[b].bucketId;
        });
        std::vector<CommitOutcome> outcomes(writes.size(), CommitOutcome::Stale);
        auto writer = writers_.lease();
        // Two transactions at most. The first stores the buckets no other server is storing now; the
        // second waits for the rest, holding nothing else meanwhile. Waiting for a bucket while holding
        // others would chain every server's commits one behind the other.
        std::vector<std::size_t> left = std::move(order);
        for (const bool wait : {false, true}) {
            if (left.empty()) {
                break;
            }
            try {
                left = commitRound(*writer, writes, left, wait, rebase, outcomes);
            } catch (const StorageError& error) {
                // Whatever state the connection is in now (an open transaction, perhaps aborted), the
                // next batch starts on a fresh one; closing this one rolls back what it began.
                writer.discard();
                if (!wait) {
                    throw;
                }
                // The first transaction is stored and stays so; only the buckets left for the second fail.
                std::fprintf(stderr, "nubo-server: committing %zu rooms' changes failed: %s\n", left.size(),
                             error.what());
                for (std::size_t i : left) {
                    outcomes[i] = CommitOutcome::Failed;
                }
            }
        }
        return outcomes;
    }

    ChangesSince changesSince(const std::string& bucketId, std::int64_t seq) override {
        return changesSinceEach({{bucketId, seq}}).front();
    }

    std::vector<ChangesSince> changesSinceEach(const std::vector<SinceNumber>& from) override {
        // One statement, so every bucket's number and rows come from one moment, as in changesSince.
        static const std::string EACH_SINCE =
            "SELECT w.n, b.seq, l.seq, l.origin, l.changes "
            "FROM unnest($1::text[], $2::bigint[]) WITH ORDINALITY AS w (id, after, n) "
            "JOIN buckets b ON b.id = w.id "
            "LEFT JOIN LATERAL (SELECT seq, origin, changes FROM change_log "
            "WHERE bucket_id = w.id AND seq > w.after AND seq <= b.seq ORDER BY seq) AS l ON true "
            "ORDER BY w.n, l.seq";
        if (from.empty()) {
            return {};
        }
        pg::ArrayColumn ids;
        pg::ArrayColumn after;
        for (const auto& [bucketId, seq] : from) {
            ids.add(bucketId);
            after.add(seq);
        }
        auto db = pool_->lease();
        auto rows = db->run(EACH_SINCE, {ids.text(), after.text()});
        std::vector<ChangesSince> all(from.size()); // a bucket that is gone has no row
        for (int r = 0; r < rows.rows(); ++r) {
            const auto n = static_cast<std::size_t>(rows.integer(r, 0));
            if (n < 1 || n > all.size()) {
                continue;
            }
            ChangesSince& since = all[n - 1];
            since.bucketExists = true;
            since.seq = rows.integer(r, 1);
            if (!rows.isNull(r, 2)) {
                since.changes.push_back({rows.integer(r, 2), rows.text(r, 3), rows.text(r, 4)});
            }
        }
        return all;
    }

private:
    /// One transaction of a group commit over the writes `order` names, in bucket order: holds each
    /// bucket (or, without `wait`, each one no other server holds now), stores what it holds, and answers
    /// the writes it left for later. Each kind of row goes in one statement over arrays, so that the
    /// transaction, and the time it holds its buckets, does not grow with every row.
    std::vector<std::size_t> commitRound(Connection& writer, const std::vector<RoomWrite>& writes,
                                         const std::vector<std::size_t>& order, bool wait,
                                         const RebaseWrite& rebase, std::vector<CommitOutcome>& outcomes) {
        static const std::string BEGIN = "BEGIN";
        static const std::string COMMIT = "COMMIT";
        // Held in one order on every server, so two servers waiting for the same buckets each wait for the
        // other instead of deadlocking.
        static const std::string HOLD =
            "SELECT id, seq FROM buckets WHERE id = ANY($1::text[]) ORDER BY id FOR UPDATE";
        static const std::string HOLD_FREE =
            "SELECT id, seq FROM buckets WHERE id = ANY($1::text[]) ORDER BY id FOR UPDATE SKIP LOCKED";
        // Bucket by bucket through the log's key, however large the log has grown.
        static const std::string STORED_SINCE =
            "SELECT w.id, l.seq, l.origin, l.changes FROM unnest($1::text[], $2::bigint[]) AS w (id, after) "
            "CROSS JOIN LATERAL (SELECT seq, origin, changes FROM change_log WHERE bucket_id = w.id AND "
            "seq > w.after ORDER BY seq) AS l";
        static const std::string ADVANCE = "UPDATE buckets b SET seq = u.seq FROM unnest($1::text[], "
                                           "$2::bigint[]) AS u (id, seq) WHERE b.id = u.id";
        static const std::string REMOVE = "DELETE FROM tasks t USING unnest($1::text[], $2::text[]) AS d "
                                          "(bucket_id, id) WHERE t.bucket_id = d.bucket_id AND t.id = d.id";
        static const std::string UPSERT =
            "INSERT INTO tasks (bucket_id, id, pos, created_at, body) SELECT * FROM unnest($1::text[], "
            "$2::text[], $3::double precision[], $4::bigint[], $5::text[]) "
            "ON CONFLICT (bucket_id, id) DO UPDATE SET pos = excluded.pos, created_at = excluded.created_at, "
            "body = excluded.body";
        static const std::string LOG =
            "INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, before, origin, "
            "changes, fields) SELECT * FROM unnest($1::text[], $2::bigint[], $3::bigint[], $4::text[], "
            "$5::boolean[], $6::text[], $7::text[], $8::text[], $9::text[], $10::text[]) "
            "ON CONFLICT (bucket_id, seq) DO UPDATE SET "
            "at = excluded.at, author_uid = excluded.author_uid, agent = excluded.agent, "
            "task_ids = excluded.task_ids, before = excluded.before, origin = excluded.origin, "
            "changes = excluded.changes, fields = excluded.fields";
        static const std::string NOTIFY = "SELECT pg_notify($1, notice) FROM unnest($2::text[]) AS notice";
        std::vector<std::size_t> later;
        try {
            // First round trip: hold the buckets, then read what other servers stored since the number
            // each write follows (nothing, unless one came first). The read starts once the holds are
            // granted, so it sees every change committed before them.
            pg::ArrayColumn ids;
            pg::ArrayColumn after;
            for (std::size_t i : order) {
                ids.add(writes[i].bucketId);
                after.add(writes[i].firstSeq - 1);
            }
            auto held = writer.runPipeline({{&BEGIN, {}},
                                            {wait ? &HOLD : &HOLD_FREE, {ids.text()}},
                                            {&STORED_SINCE, {ids.text(), after.text()}}});
            std::unordered_map<std::string, std::int64_t> numbers; // of the buckets held
            for (int r = 0; r < held[1].rows(); ++r) {
                numbers.emplace(held[1].text(r, 0), held[1].integer(r, 1));
            }
            // Second round trip: the rows of the buckets held, each at its new number, and the commit.
            std::unordered_map<std::string, std::int64_t> moved; // as this transaction moves them
            std::unordered_map<std::string, std::unordered_map<std::string, const StoredTask*>> rows;
            std::vector<RoomWrite> rebased;
            rebased.reserve(order.size()); // `rows` points into it
            pg::ArrayColumn logBucket, logSeq, logAt, logAuthor, logAgent, logTaskIds, logBefore, logOrigin,
                logChanges, logFields, notices;
            for (std::size_t i : order) {
                const RoomWrite* write = &writes[i];
                auto number = numbers.find(write->bucketId);
                if (number == numbers.end()) {
                    if (!wait) {
                        later.push_back(i); // held elsewhere now, or gone: the second round tells
                    }
                    continue;
                }
                auto current = moved.try_emplace(write->bucketId, number->second).first;
                if (current->second != write->firstSeq - 1) {
                    const ChangesSince since = storedSince(held[2], write->bucketId, number->second);
                    std::optional<RoomWrite> instead = rebase ? rebase(i, since) : std::nullopt;
                    if (!instead || instead->firstSeq != since.seq + 1) {
                        continue;
                    }
                    rebased.push_back(std::move(*instead));
                    write = &rebased.back();
                }
                outcomes[i] = CommitOutcome::Stored;
                current->second = write->lastSeq;
                // A task's last state in the transaction wins, as it would statement by statement.
                auto& bucketRows = rows[write->bucketId];
                for (const auto& id : write->deletes) {
                    bucketRows[id] = nullptr;
                }
                for (const auto& task : write->upserts) {
                    bucketRows[task.id] = &task;
                }
                for (const auto& change : write->history) {
                    logBucket.add(write->bucketId);
                    logSeq.add(change.seq);
                    logAt.add(change.at);
                    logAuthor.add(change.author.uid);
                    logAgent.add(change.author.agent);
                    logTaskIds.add(change.taskIds);
                    logBefore.add(change.before);
                    logOrigin.add(change.origin);
                    logChanges.add(textOrNull(change.changes));
                    logFields.add(textOrNull(change.fields));
                }
                notices.add(
                    pg::noticeText({pg::RoomNotice::Kind::Changed, write->bucketId, write->lastSeq, {}}));
            }
            pg::ArrayColumn advanceId, advanceSeq;
            for (const auto& [bucketId, seq] : moved) {
                if (rows.count(bucketId) != 0) {
                    advanceId.add(bucketId);
                    advanceSeq.add(seq);
                }
            }
            pg::ArrayColumn removeBucket, removeId, upsertBucket, upsertId, upsertPos, upsertCreated,
                upsertBody;
            for (const auto& [bucketId, tasks] : rows) {
                for (const auto& [id, task] : tasks) {
                    if (!task) {
                        removeBucket.add(bucketId);
                        removeId.add(id);
                        continue;
                    }
                    upsertBucket.add(bucketId);
                    upsertId.add(task->id);
                    upsertPos.add(task->pos);
                    upsertCreated.add(task->createdAt);
                    upsertBody.add(task->json);
                }
            }
            std::vector<Connection::Step> steps;
            if (!advanceId.empty()) {
                steps.push_back({&ADVANCE, {advanceId.text(), advanceSeq.text()}});
            }
            if (!removeId.empty()) {
                steps.push_back({&REMOVE, {removeBucket.text(), removeId.text()}});
            }
            if (!upsertId.empty()) {
                steps.push_back({&UPSERT,
                                 {upsertBucket.text(), upsertId.text(), upsertPos.text(),
                                  upsertCreated.text(), upsertBody.text()}});
            }
            if (!logSeq.empty()) {
                steps.push_back({&LOG,
                                 {logBucket.text(), logSeq.text(), logAt.text(), logAuthor.text(),
                                  logAgent.text(), logTaskIds.text(), logBefore.text(), logOrigin.text(),
                                  logChanges.text(), logFields.text()}});
            }
            steps.push_back({&COMMIT, {}});
            // The notices go out in a transaction of their own right after, in the same round trip: a
            // transaction that notifies is serialised with every other server's notifying commit through
            // the whole of its commit, and this one writes nothing, so it needs no wait for the disk. The
            // other servers' rooms read the log when they hear it, and the commit is durable by then.
            if (!notices.empty()) {
                steps.push_back({&NOTIFY, pg::params(pg::ROOMS_CHANNEL, notices.text())});
            }
            writer.runPipeline(steps);
        } catch (const StorageError&) {
            for (std::size_t i : order) {
                outcomes[i] = CommitOutcome::Stale;
            }
            throw;
        }
        return later;
    }

    /// One bucket's part of a STORED_SINCE read, up to its number `seq`.
    static ChangesSince storedSince(const Result& rows, const std::string& bucketId, std::int64_t seq) {
        ChangesSince since;
        since.bucketExists = true;
        since.seq = seq;
        for (int r = 0; r < rows.rows(); ++r) {
            if (rows.textView(r, 0) == bucketId && rows.integer(r, 1) <= seq) {
                since.changes.push_back({rows.integer(r, 1), rows.text(r, 2), rows.text(r, 3)});
            }
        }
        return since;
    }

    std::shared_ptr<Pool> pool_;
    Pool writers_;
};

} // namespace

std::shared_ptr<pg::Pool> openPostgresPool(const pg::ConnectionSettings& settings, std::size_t size) {
    auto pool = std::make_shared<Pool>(settings, size);
    pg::migrate(*pool->lease());
    return pool;
}

std::unique_ptr<Storage> openPostgresStorage(std::shared_ptr<pg::Pool> pool, std::size_t writers) {
    return std::make_unique<PostgresStorage>(std::move(pool), std::max<std::size_t>(writers, 1));
}

} // namespace nubo::server
