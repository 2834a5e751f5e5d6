#pragma once

// The kept history of every bucket: the change sets the rooms store beside their writes (one row each,
// with the records the change replaced), and buckets deleted within the retention time. Reads and
// housekeeping run on a connection of their own, so they never wait behind the rooms' commits.

#include "core/task.h"
#include "storage/sqlite_db.h"
#include "storage/storage.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::server {

/// One step of a bucket's history as listed.
struct HistoryEntry {
    std::int64_t seq = 0;
    TimeMs at = 0;
    ChangeAuthor author;
    /// JSON array text.
    std::string taskIds;
};

struct DeletedBucket {
    std::string bucketId;
    std::string name;
    std::string ownerUid;
    TimeMs createdAt = 0;
    TimeMs deletedAt = 0;
    std::int64_t seq = 0;
    /// JSON texts: the member list and the task list as they were.
    std::string members;
    std::string tasks;
};

class ChangeLog {
public:
    ChangeLog(const std::string& databasePath, TimeMs retentionMs);

    TimeMs retentionMs() const { return retentionMs_; }

    /// Newest first, only numbers below `before` when given.
    std::vector<HistoryEntry> list(const std::string& bucketId, std::optional<std::int64_t> before,
                                   int limit);
    /// The number of the last change made at or before `at`; 0 when there is none.
    std::int64_t seqAt(const std::string& bucketId, TimeMs at);
    /// For each task touched after change `seq`, its record (JSON text) as it was just after that change,
    /// or nothing when it did not exist then.
    std::vector<std::pair<std::string, std::optional<std::string>>> imagesAfter(const std::string& bucketId,
                                                                                std::int64_t seq);

    void archive(const DeletedBucket& bucket);
    /// The owner's deleted buckets still within the retention time, without their tasks.
    std::vector<DeletedBucket> deletedBuckets(const std::string& ownerUid, TimeMs now);
    /// Removes the archived bucket and answers it, when the owner's and still within the retention time.
    std::optional<DeletedBucket> takeDeleted(const std::string& bucketId, const std::string& ownerUid,
                                             TimeMs now);
    /// Puts the members back (those whose accounts still exist) and the bucket's change number, so its
    /// history continues where it stopped.
    void reinstate(const std::string& bucketId, const std::string& members, std::int64_t seq);

    /// Drops what is older than the retention time.
    void purge(TimeMs now);

private:
    const TimeMs retentionMs_;
    std::mutex mutex_;
    sqlite::Database db_;
};

} // namespace nubo::server
