#include "history/change_log.h"

#include "base/json.h"
#include "history/archived_members.h"
#include "history/change_images.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_log_chain.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace nubo::server {

namespace {

class SqliteChangeLog final : public ChangeLog {
public:
    SqliteChangeLog(const std::string& databasePath, LogRetention retention)
        : ChangeLog(retention), db_(databasePath) {}

    std::vector<HistoryEntry> list(const std::string& bucketId, std::optional<std::int64_t> before,
                                   int limit) override;
    std::int64_t seqAt(const std::string& bucketId, TimeMs at) override;
    std::optional<std::int64_t> oldestKept(const std::string& bucketId) override;
    std::vector<TaskImage> imagesAfter(const std::string& bucketId, std::int64_t seq,
                                       const TaskList& current) override;
    void archive(const DeletedBucket& bucket) override;
    std::vector<DeletedBucket> deletedBuckets(const std::string& ownerUid, TimeMs now) override;
    std::optional<DeletedBucket> takeDeleted(const std::string& bucketId, const std::string& ownerUid,
                                             TimeMs now) override;
    void reinstate(const std::string& bucketId, const std::string& members, std::int64_t seq) override;
    void purge(TimeMs now) override;

private:
    std::mutex mutex_;
    sqlite::Database db_;
};

std::vector<HistoryEntry> SqliteChangeLog::list(const std::string& bucketId,
                                                std::optional<std::int64_t> before, int limit) {
    std::lock_guard lock(mutex_);
    sqlite::Transaction snapshot(db_, sqlite::Access::Read);
    sqlite::LogChain chain(db_, "at, author_uid, agent, task_ids, fields");
    chain.start(bucketId, before ? *before - 1 : INT64_MAX);
    std::vector<HistoryEntry> entries;
    while (static_cast<int>(entries.size()) < limit && chain.next()) {
        const auto& row = chain.row();
        if (row.textView(5) != "[]") {
            entries.push_back({chain.seq(),
                               row.integer(2),
                               {row.text(3), row.integer(4) != 0},
                               sqlite::loggedTaskIds(row.textView(5), row.textView(6))});
        }
    }
    return entries;
}

std::int64_t SqliteChangeLog::seqAt(const std::string& bucketId, TimeMs at) {
    std::lock_guard lock(mutex_);
    // Times never go back as a bucket's numbers rise (its room keeps them so): from the first mark made
    // after `at`, the first row back that is not after it is the one.
    sqlite::Transaction snapshot(db_, sqlite::Access::Read);
    sqlite::LogChain chain(db_, "at");
    chain.startAfterMoment(bucketId, at);
    while (chain.next()) {
        if (chain.row().integer(2) <= at) {
            return chain.seq();
        }
    }
    return 0;
}

std::vector<TaskImage> SqliteChangeLog::imagesAfter(const std::string& bucketId, std::int64_t seq,
                                                    const TaskList& current) {
    std::lock_guard lock(mutex_);
    // One read transaction for every statement, so a change committed meanwhile is in none.
    sqlite::Transaction transaction(db_, sqlite::Access::Read);
    ChangeImages images(bucketId);
    // Every record of the changes within the spacing after the moment: any of them may hold only the
    // fields a change replaced. The links lead from newer to older rows, and the records are taken oldest
    // first: a task is settled by the first whole record after the moment, and later ones need not be read.
    std::vector<std::int64_t> near;
    sqlite::LogChain chain(db_, "1");
    chain.start(bucketId, seq + WHOLE_RECORD_SPACING);
    while (chain.next() && chain.seq() > seq) {
        near.push_back(chain.rowId());
    }
    auto records = db_.prepare("SELECT task_ids, before, fields FROM change_log WHERE id = ?1");
    auto addIfNeeded = [&images, &records](std::int64_t rowId) {
        records.reset();
        records.bindAll(rowId);
        if (!records.step()) {
            images.unreadable();
        }
        if (images.needsRecords(sqlite::loggedTaskIds(records.textView(0), records.textView(2)))) {
            images.addRecords(records.textView(1),
                              records.isNull(2) ? std::string_view() : records.textView(2));
        }
    };
    std::for_each(near.rbegin(), near.rend(), addIfNeeded);
    // Past them, a change to a task not settled yet keeps its whole record, so only the changes that keep
    // whole records matter: a small index of their own holds their id lists.
    auto far = db_.prepare("SELECT id, task_ids FROM change_log INDEXED BY change_log_wholes "
                           "WHERE bucket_id = ?1 AND seq > ?2 AND wholes ORDER BY seq");
    far.bindAll(bucketId, seq + WHOLE_RECORD_SPACING);
    while (far.step()) {
        if (images.needsRecords(far.textView(1))) {
            addIfNeeded(far.integer(0));
        }
    }
    transaction.commit();
    return images.take(current);
}

void SqliteChangeLog::archive(const DeletedBucket& bucket) {
    std::lock_guard lock(mutex_);
    db_.prepare("INSERT OR REPLACE INTO deleted_buckets (id, name, owner_uid, created_at, deleted_at, seq, "
                "members, tasks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bindAll(bucket.bucketId, bucket.name, bucket.ownerUid, bucket.createdAt, bucket.deletedAt,
                 bucket.seq, bucket.members, bucket.tasks)
        .run();
}

std::vector<DeletedBucket> SqliteChangeLog::deletedBuckets(const std::string& ownerUid, TimeMs now) {
    std::lock_guard lock(mutex_);
    auto row =
        db_.prepare("SELECT id, name, created_at, deleted_at, seq FROM deleted_buckets WHERE owner_uid = "
                    "?1 AND deleted_at >= ?2 ORDER BY deleted_at DESC");
    row.bindAll(ownerUid, now - retentionMs());
    std::vector<DeletedBucket> buckets;
    while (row.step()) {
        buckets.push_back(
            {row.text(0), row.text(1), ownerUid, row.integer(2), row.integer(3), row.integer(4), {}, {}});
    }
    return buckets;
}

std::optional<DeletedBucket> SqliteChangeLog::takeDeleted(const std::string& bucketId,
                                                          const std::string& ownerUid, TimeMs now) {
    std::lock_guard lock(mutex_);
    sqlite::Transaction transaction(db_);
    auto row = db_.prepare("SELECT name, created_at, deleted_at, seq, members, tasks FROM deleted_buckets "
                           "WHERE id = ?1 AND owner_uid = ?2 AND deleted_at >= ?3");
    row.bindAll(bucketId, ownerUid, now - retentionMs());
    if (!row.step()) {
        return std::nullopt;
    }
    DeletedBucket bucket{bucketId,       row.text(0),    ownerUid,    row.integer(1),
                         row.integer(2), row.integer(3), row.text(4), row.text(5)};
    db_.prepare("DELETE FROM deleted_buckets WHERE id = ?1").bindAll(bucketId).run();
    transaction.commit();
    return bucket;
}

void SqliteChangeLog::reinstate(const std::string& bucketId, const std::string& members, std::int64_t seq) {
    std::lock_guard lock(mutex_);
    sqlite::Transaction transaction(db_);
    auto insert = db_.prepare("INSERT OR IGNORE INTO members (bucket_id, uid, role, username, joined_at) "
                              "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM users WHERE uid = ?2)");
    for (const ArchivedMember& member : readArchivedMembers(members)) {
        insert.reset();
        insert.bindAll(bucketId, member.uid, member.role, member.username, member.joinedAt).run();
    }
    db_.prepare("UPDATE buckets SET seq = MAX(seq, ?2) WHERE id = ?1").bindAll(bucketId, seq).run();
    transaction.commit();
}

std::optional<std::int64_t> SqliteChangeLog::oldestKept(const std::string& bucketId) {
    std::lock_guard lock(mutex_);
    sqlite::Transaction snapshot(db_, sqlite::Access::Read);
    // Rows go oldest first, so the oldest mark is at most a span of marks from the oldest row.
    auto oldestMark =
        db_.prepare("SELECT seq FROM change_log INDEXED BY change_log_marks WHERE bucket_id = ?1 "
                    "AND mark ORDER BY seq LIMIT 1");
    sqlite::LogChain chain(db_, "1");
    chain.start(bucketId, oldestMark.bindAll(bucketId).firstInteger().value_or(INT64_MAX));
    std::optional<std::int64_t> oldest;
    while (chain.next()) {
        oldest = chain.seq();
    }
    return oldest;
}

void SqliteChangeLog::purge(TimeMs now) {
    std::lock_guard lock(mutex_);
    const TimeMs cutoff = purgeCutoff(now);
    // There is no index on the times: the whole table is scanned, at most as often as purge runs.
    db_.prepare("DELETE FROM change_log WHERE at < ?1").bindAll(cutoff).run();
    // A bucket whose newest row went has no rows left, the older ones being older still.
    db_.exec("DELETE FROM change_log_heads WHERE NOT EXISTS (SELECT 1 FROM change_log WHERE id = head)");
    db_.exec("UPDATE buckets SET log_head = NULL WHERE log_head IS NOT NULL AND "
             "NOT EXISTS (SELECT 1 FROM change_log WHERE id = log_head)");
    db_.prepare("DELETE FROM deleted_buckets WHERE deleted_at < ?1").bindAll(cutoff).run();
    if (const std::int64_t most = retention().maxChangesPerBucket; most > 0) {
        // A bucket's counter is its last change's number, so what goes is the rows from that number less
        // the most kept back.
        auto buckets = db_.prepare("SELECT id, seq FROM buckets WHERE seq > ?1");
        buckets.bindAll(most);
        std::vector<std::pair<std::string, std::int64_t>> over;
        while (buckets.step()) {
            over.emplace_back(buckets.text(0), buckets.integer(1) - most);
        }
        auto drop = db_.prepare("DELETE FROM change_log WHERE id = ?1");
        sqlite::LogChain chain(db_, "1");
        for (const auto& [bucketId, upTo] : over) {
            sqlite::Transaction transaction(db_);
            chain.start(bucketId, upTo);
            std::vector<std::int64_t> rows;
            while (chain.next()) {
                rows.push_back(chain.rowId());
            }
            for (const std::int64_t row : rows) {
                drop.reset();
                drop.bindAll(row).run();
            }
            transaction.commit();
        }
    }
}

} // namespace

std::unique_ptr<ChangeLog> openSqliteChangeLog(const std::string& path, LogRetention retention) {
    return std::make_unique<SqliteChangeLog>(path, retention);
}

} // namespace nubo::server
