#include "base/json.h"
#include "history/archived_members.h"
#include "history/change_images.h"
#include "history/change_log.h"
#include "storage/pg_connection.h"

namespace nubo::server {

namespace {

using pg::Pool;
using pg::Transaction;

class PostgresChangeLog final : public ChangeLog {
public:
    PostgresChangeLog(std::shared_ptr<Pool> pool, LogRetention retention)
        : ChangeLog(retention), pool_(std::move(pool)) {}

    std::vector<HistoryEntry> list(const std::string& bucketId, std::optional<std::int64_t> before,
                                   int limit) override {
        auto row = pool_->lease()->query(
            "SELECT seq, at, author_uid, agent, task_ids FROM change_log "
            "WHERE bucket_id = $1 AND seq < $2 AND task_ids <> '[]' ORDER BY seq DESC LIMIT $3",
            bucketId, before.value_or(INT64_MAX), static_cast<std::int64_t>(limit));
        std::vector<HistoryEntry> entries;
        entries.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            entries.push_back(
                {row.integer(i, 0), row.integer(i, 1), {row.text(i, 2), row.boolean(i, 3)}, row.text(i, 4)});
        }
        return entries;
    }

    std::int64_t seqAt(const std::string& bucketId, TimeMs at) override {
        auto db = pool_->lease();
        // Times never go back within a bucket's log, so the changes at or before `at` are the ones up to
        // some number: a binary search over the primary key finds it, with no index on the times.
        auto last = db->query("SELECT MAX(seq) FROM change_log WHERE bucket_id = $1", bucketId);
        if (last.empty() || last.isNull(0, 0)) {
            return 0;
        }
        // Invariant: every change numbered below `low` is at or before `at`; none from `high` on is.
        std::int64_t low = 0;
        std::int64_t high = last.integer(0, 0) + 1;
        std::int64_t found = 0;
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            auto first = db->query("SELECT seq, at FROM change_log WHERE bucket_id = $1 AND seq >= $2 "
                                   "ORDER BY seq LIMIT 1",
                                   bucketId, middle);
            if (!first.empty() && first.integer(0, 1) <= at) {
                found = first.integer(0, 0);
                low = found + 1;
            } else {
                high = middle;
            }
        }
        return found;
    }

    std::vector<TaskImage> imagesAfter(const std::string& bucketId, std::int64_t seq,
                                       const TaskList& current) override {
        auto db = pool_->lease();
        // One snapshot throughout, so a change committed meanwhile cannot show in one read and not the other.
        Transaction transaction(*db);
        db->exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        ChangeImages images(bucketId);
        // Every record of the changes within the spacing after the moment: any of them may hold only the
        // fields a change replaced.
        auto near = db->query("SELECT task_ids, before, fields FROM change_log WHERE bucket_id = $1 "
                              "AND seq > $2 AND seq <= $3 ORDER BY seq",
                              bucketId, seq, seq + WHOLE_RECORD_SPACING);
        for (int i = 0; i < near.rows(); ++i) {
            if (images.needsRecords(near.textView(i, 0))) {
                images.addRecords(near.textView(i, 1),
                                  near.isNull(i, 2) ? std::string_view() : near.textView(i, 2));
            }
        }
        // Past them, a change to a task not settled yet keeps its whole record: only the id lists of the
        // changes that keep whole records are read, and the records of those that matter.
        auto far = db->query("SELECT seq, task_ids FROM change_log WHERE bucket_id = $1 AND seq > $2 "
                             "AND before <> '{}' ORDER BY seq",
                             bucketId, seq + WHOLE_RECORD_SPACING);
        for (int i = 0; i < far.rows(); ++i) {
            if (!images.needsRecords(far.textView(i, 1))) {
                continue;
            }
            auto records =
                db->query("SELECT before, fields FROM change_log WHERE bucket_id = $1 AND seq = $2", bucketId,
                          far.integer(i, 0));
            if (records.empty()) {
                images.unreadable();
            }
            images.addRecords(records.textView(0, 0),
                              records.isNull(0, 1) ? std::string_view() : records.textView(0, 1));
        }
        transaction.commit();
        return images.take(current);
    }

    void archive(const DeletedBucket& bucket) override {
        pool_->lease()->query(
            "INSERT INTO deleted_buckets (id, name, owner_uid, created_at, deleted_at, seq, members, tasks) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE SET name = excluded.name, "
            "owner_uid = excluded.owner_uid, created_at = excluded.created_at, deleted_at = "
            "excluded.deleted_at, "
            "seq = excluded.seq, members = excluded.members, tasks = excluded.tasks",
            bucket.bucketId, bucket.name, bucket.ownerUid, bucket.createdAt, bucket.deletedAt, bucket.seq,
            bucket.members, bucket.tasks);
    }

    std::vector<DeletedBucket> deletedBuckets(const std::string& ownerUid, TimeMs now) override {
        auto row = pool_->lease()->query("SELECT id, name, created_at, deleted_at, seq FROM deleted_buckets "
                                         "WHERE owner_uid = $1 AND deleted_at >= $2 ORDER BY deleted_at DESC",
                                         ownerUid, now - retentionMs());
        std::vector<DeletedBucket> buckets;
        buckets.reserve(static_cast<std::size_t>(row.rows()));
        for (int i = 0; i < row.rows(); ++i) {
            buckets.push_back({row.text(i, 0),
                               row.text(i, 1),
                               ownerUid,
                               row.integer(i, 2),
                               row.integer(i, 3),
                               row.integer(i, 4),
                               {},
                               {}});
        }
        return buckets;
    }

    std::optional<DeletedBucket> takeDeleted(const std::string& bucketId, const std::string& ownerUid,
                                             TimeMs now) override {
        // One statement takes it, so two restores of one bucket cannot both get it.
        auto row = pool_->lease()->query(
            "DELETE FROM deleted_buckets WHERE id = $1 AND owner_uid = $2 AND deleted_at >= $3 "
            "RETURNING name, created_at, deleted_at, seq, members, tasks",
            bucketId, ownerUid, now - retentionMs());
        if (row.empty()) {
            return std::nullopt;
        }
        return DeletedBucket{bucketId,          row.text(0, 0),    ownerUid,       row.integer(0, 1),
                             row.integer(0, 2), row.integer(0, 3), row.text(0, 4), row.text(0, 5)};
    }

    void reinstate(const std::string& bucketId, const std::string& members, std::int64_t seq) override {
        auto db = pool_->lease();
        Transaction transaction(*db);
        for (const ArchivedMember& member : readArchivedMembers(members)) {
            db->query("INSERT INTO members (bucket_id, uid, role, username, joined_at) "
                      "SELECT $1, $2, $3, $4, $5::bigint WHERE EXISTS (SELECT 1 FROM users WHERE uid = $2) "
                      "ON CONFLICT DO NOTHING",
                      bucketId, member.uid, member.role, member.username, member.joinedAt);
        }
        db->query("UPDATE buckets SET seq = GREATEST(seq, $2) WHERE id = $1", bucketId, seq);
        transaction.commit();
    }

    std::optional<std::int64_t> oldestKept(const std::string& bucketId) override {
        auto row = pool_->lease()->query("SELECT MIN(seq) FROM change_log WHERE bucket_id = $1", bucketId);
        if (row.empty() || row.isNull(0, 0)) {
            return std::nullopt;
        }
        return row.integer(0, 0);
    }

    void purge(TimeMs now) override {
        auto db = pool_->lease();
        const TimeMs cutoff = purgeCutoff(now);
        db->query("DELETE FROM change_log WHERE at < $1", cutoff);
        db->query("DELETE FROM deleted_buckets WHERE deleted_at < $1", cutoff);
        if (const std::int64_t most = retention().maxChangesPerBucket; most > 0) {
            // A bucket's counter is its last change's number, so what goes is a range of the primary key.
            db->query("DELETE FROM change_log c USING buckets b "
                      "WHERE b.id = c.bucket_id AND b.seq > $1 AND c.seq <= b.seq - $1",
                      most);
        }
    }

private:
    std::shared_ptr<Pool> pool_;
};

} // namespace

std::unique_ptr<ChangeLog> openPostgresChangeLog(std::shared_ptr<pg::Pool> pool, LogRetention retention) {
    return std::make_unique<PostgresChangeLog>(std::move(pool), retention);
}

} // namespace nubo::server
