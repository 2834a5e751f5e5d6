#pragma once

// The kept history of every bucket: the change sets the rooms store beside their writes (one row each,
// with the records the change replaced), and buckets deleted within the retention time. Reads and
// housekeeping run on a connection of their own, so they never wait behind the rooms' commits.

#include "core/task.h"
#include "storage/storage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::server {

namespace pg {
class Pool;
}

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

/// How long, and how many of, a bucket's change sets are kept. Pruning goes by these alone and never waits
/// for a server sharing the database: one that falls further behind than the log reaches reloads its room
/// from the stored tasks instead.
struct LogRetention {
    /// Change sets (and deleted buckets) older than this are dropped; history and restore reach this far.
    TimeMs historyMs = 0;
    /// At most this many of a bucket's newest change sets are kept; 0 for no limit.
    std::int64_t maxChangesPerBucket = 0;
    /// Change sets younger than this are kept even when no history is, for the servers sharing the
    /// database to replay.
    TimeMs replayMs = 0;
};

/// A task's whole record is kept by the first change to touch it after this many change numbers since
/// the last change that kept its whole record (or made it); the changes in between keep only the fields
/// they replaced. So a restore to any moment reads every record of at most this many changes after it,
/// and past them only the changes that keep whole records.
inline constexpr std::int64_t WHOLE_RECORD_SPACING = 10'000;

/// A task as it was at a moment, or nothing when it did not exist then.
using TaskImage = std::pair<std::string, std::optional<Task>>;

class ChangeLog {
public:
    explicit ChangeLog(LogRetention retention) : retention_(retention) {}
    virtual ~ChangeLog() = default;
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    /// How far back history and restore reach.
    TimeMs retentionMs() const { return retention_.historyMs; }
    const LogRetention& retention() const { return retention_; }

    /// The steps of the history (not the change sets only kept for replay), newest first, only numbers
    /// below `before` when given.
    virtual std::vector<HistoryEntry> list(const std::string& bucketId, std::optional<std::int64_t> before,
                                           int limit) = 0;
    /// The number of the last change made at or before `at`; 0 when there is none.
    virtual std::int64_t seqAt(const std::string& bucketId, TimeMs at) = 0;
    /// The number of the bucket's oldest change still kept, or nothing when none is. Changes are dropped
    /// oldest first, so every change after `seq` is kept while this is at most `seq` + 1.
    virtual std::optional<std::int64_t> oldestKept(const std::string& bucketId) = 0;
    /// For each task touched after change `seq`, its record as it was just after that change, or nothing
    /// when it did not exist then. `current` is the bucket's list now: the fields of a task no change
    /// since replaced are taken from it.
    virtual std::vector<TaskImage> imagesAfter(const std::string& bucketId, std::int64_t seq,
                                               const TaskList& current) = 0;

    virtual void archive(const DeletedBucket& bucket) = 0;
    /// The owner's deleted buckets still within the retention time, without their tasks.
    virtual std::vector<DeletedBucket> deletedBuckets(const std::string& ownerUid, TimeMs now) = 0;
    /// Removes the archived bucket and answers it, when the owner's and still within the retention time.
    virtual std::optional<DeletedBucket> takeDeleted(const std::string& bucketId, const std::string& ownerUid,
                                                     TimeMs now) = 0;
    /// Puts the members back (those whose accounts still exist) and the bucket's change number, so its
    /// history continues where it stopped.
    virtual void reinstate(const std::string& bucketId, const std::string& members, std::int64_t seq) = 0;

    /// Drops what the retention no longer keeps: what is older than the history (or the replay window,
    /// when longer), and each bucket's change sets beyond the newest `maxChangesPerBucket`.
    virtual void purge(TimeMs now) = 0;

protected:
    /// Change sets and deleted buckets from before this moment are dropped.
    TimeMs purgeCutoff(TimeMs now) const { return now - std::max(retention_.historyMs, retention_.replayMs); }

private:
    const LogRetention retention_;
};

/// The change log in the SQLite database at `path`, whose schema must already be up to date.
std::unique_ptr<ChangeLog> openSqliteChangeLog(const std::string& path, LogRetention retention);
/// The change log in the PostgreSQL database behind `pool`.
std::unique_ptr<ChangeLog> openPostgresChangeLog(std::shared_ptr<pg::Pool> pool, LogRetention retention);

} // namespace nubo::server
