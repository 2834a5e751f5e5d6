#include "history/change_log.h"

#include "base/json.h"
#include "history/archived_members.h"
#include "history/change_images.h"
#include "storage/sqlite_db.h"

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
    auto row = db_.prepare("SELECT seq, at, author_uid, agent, task_ids FROM change_log WHERE bucket_id = ?1 "
                           "AND seq < ?2 AND task_ids <> '[]' ORDER BY seq DESC LIMIT ?3");
    row.bindAll(bucketId, before.value_or(INT64_MAX), static_cast<std::int64_t>(limit));
    std::vector<HistoryEntry> entries;
    while (row.step()) {
        entries.push_back({row.integer(0), row.integer(1), {row.text(2), row.integer(3) != 0}, row.text(4)});
    }
    return entries;
}

std::int64_t SqliteChangeLog::seqAt(const std::string& bucketId, TimeMs at) {
    std::lock_guard lock(mutex_);
    // Times never go back within a bucket's log (its room keeps them so), so the changes at or before `at`
    // are the ones up to some number: a binary search over the index of numbers finds it, with no index on
    // the times for every change set to write.
    auto first = db_.prepare("SELECT seq, at FROM change_log WHERE bucket_id = ?1 AND seq >= ?2 "
                             "ORDER BY seq LIMIT 1");
    auto last = db_.prepare("SELECT MAX(seq) FROM change_log WHERE bucket_id = ?1");
    last.bindAll(bucketId);
    if (!last.step() || last.isNull(0)) {
        return 0;
    }
    // Invariant: every change numbered below `low` is at or before `at`; none from `high` on is.
    std::int64_t low = 0;
    std::int64_t high = last.integer(0) + 1;
    std::int64_t found = 0;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        first.reset();
        first.bindAll(bucketId, middle);
        // No change numbered `middle` or later, or the first of them is after `at`: look lower.
        if (first.step() && first.integer(1) <= at) {
            found = first.integer(0);
            low = found + 1;
        } else {
            high = middle;
        }
    }
    return found;
}

std::vector<TaskImage> SqliteChangeLog::imagesAfter(const std::string& bucketId, std::int64_t seq,
                                                    const TaskList& current) {
    std::lock_guard lock(mutex_);
    // One read transaction for both statements, so a change committed meanwhile is in neither.
    sqlite::Transaction transaction(db_);
    ChangeImages images(bucketId);
    // Every record of the changes within the spacing after the moment: any of them may hold only the
    // fields a change replaced.
    auto near =
        db_.prepare("SELECT task_ids, before, fields FROM change_log WHERE bucket_id = ?1 AND seq > ?2 "
                    "AND seq <= ?3 ORDER BY seq");
    near.bindAll(bucketId, seq, seq + WHOLE_RECORD_SPACING);
    while (near.step()) {
        if (images.needsRecords(near.textView(0))) {
            images.addRecords(near.textView(1), near.isNull(2) ? std::string_view() : near.textView(2));
        }
    }
    // Past them, a change to a task not settled yet keeps its whole record, so only the changes that keep
    // whole records matter: a small index of their own holds their id lists.
    auto far = db_.prepare("SELECT seq, task_ids FROM change_log INDEXED BY change_log_wholes "
                           "WHERE bucket_id = ?1 AND seq > ?2 AND wholes ORDER BY seq");
    far.bindAll(bucketId, seq + WHOLE_RECORD_SPACING);
    auto records = db_.prepare("SELECT before, fields FROM change_log WHERE bucket_id = ?1 AND seq = ?2");
    while (far.step()) {
        if (!images.needsRecords(far.textView(1))) {
            continue;
        }
        records.reset();
        records.bindAll(bucketId, far.integer(0));
        if (!records.step()) {
            images.unreadable();
        }
        images.addRecords(records.textView(0), records.isNull(1) ? std::string_view() : records.textView(1));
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
    auto row = db_.prepare("SELECT MIN(seq) FROM change_log WHERE bucket_id = ?1");
    row.bindAll(bucketId);
    if (!row.step() || row.isNull(0)) {
        return std::nullopt;
    }
    return row.integer(0);
}

void SqliteChangeLog::purge(TimeMs now) {
    std::lock_guard lock(mutex_);
    const TimeMs cutoff = purgeCutoff(now);
    // There is no index on the times: the whole table is scanned, at most as often as purge runs.
    db_.prepare("DELETE FROM change_log WHERE at < ?1").bindAll(cutoff).run();
    db_.prepare("DELETE FROM deleted_buckets WHERE deleted_at < ?1").bindAll(cutoff).run();
    if (const std::int64_t most = retention().maxChangesPerBucket; most > 0) {
        // A bucket's counter is its last change's number, so what goes is a range of the index of numbers.
        auto buckets = db_.prepare("SELECT id, seq FROM buckets WHERE seq > ?1");
        buckets.bindAll(most);
        std::vector<std::pair<std::string, std::int64_t>> over;
        while (buckets.step()) {
            over.emplace_back(buckets.text(0), buckets.integer(1) - most);
        }
        auto drop = db_.prepare("DELETE FROM change_log WHERE bucket_id = ?1 AND seq <= ?2");
        for (const auto& [bucketId, upTo] : over) {
            drop.reset();
            drop.bindAll(bucketId, upTo);
            drop.run();
        }
    }
}

} // namespace

std::unique_ptr<ChangeLog> openSqliteChangeLog(const std::string& path, LogRetention retention) {
    return std::make_unique<SqliteChangeLog>(path, retention);
}

} // namespace nubo::server
