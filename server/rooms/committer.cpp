#include "rooms/committer.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace nubo::server {

namespace {

// Bounds one transaction so that a flood cannot hold every follow-up back for long.
constexpr std::size_t MAX_BATCH = 2000;

/// One write per bucket for a whole batch: each task's last state (or its deletion) and the bucket's whole
/// range of numbers. A client that types fast changes the same task many times within one commit; only the
/// last version needs to reach the disk, since the batch is stored all or nothing. Each entry learns which
/// write holds its own through `writeOf` (-1 for none).
std::vector<RoomWrite> coalesce(std::vector<Committer::Entry>& batch, std::vector<std::ptrdiff_t>& writeOf) {
    struct Bucket {
        RoomWrite write;
        // Task id to its last change: an index into write.upserts, or -1 for a deletion.
        std::unordered_map<std::string, std::ptrdiff_t> last;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, std::size_t> index;
    writeOf.assign(batch.size(), -1);
    for (std::size_t e = 0; e < batch.size(); ++e) {
        auto& entry = batch[e];
        if (!entry.write || (entry.withdrawn && entry.withdrawn->load())) {
            continue;
        }
        RoomWrite& write = *entry.write;
        auto [found, added] = index.try_emplace(write.bucketId, buckets.size());
        if (added) {
            buckets.push_back({RoomWrite{write.bucketId, write.firstSeq, write.lastSeq, {}, {}, {}}, {}});
        }
        writeOf[e] = static_cast<std::ptrdiff_t>(found->second);
        Bucket& bucket = buckets[found->second];
        // A room numbers its change sets one after another and queues them in that order.
        bucket.write.firstSeq = std::min(bucket.write.firstSeq, write.firstSeq);
        bucket.write.lastSeq = std::max(bucket.write.lastSeq, write.lastSeq);
        for (auto& change : write.history) {
            bucket.write.history.push_back(std::move(change));
        }
        for (auto& id : write.deletes) {
            bucket.last[id] = -1;
        }
        for (auto& task : write.upserts) {
            auto [slot, fresh] = bucket.last.try_emplace(task.id, -1);
            if (fresh || slot->second < 0) {
                slot->second = static_cast<std::ptrdiff_t>(bucket.write.upserts.size());
                bucket.write.upserts.push_back(std::move(task));
            } else {
                bucket.write.upserts[static_cast<std::size_t>(slot->second)] = std::move(task);
            }
        }
    }
    std::vector<RoomWrite> writes;
    writes.reserve(buckets.size());
    for (auto& bucket : buckets) {
        RoomWrite write{std::move(bucket.write.bucketId), bucket.write.firstSeq, bucket.write.lastSeq, {}, {},
                        std::move(bucket.write.history)};
        for (auto& [id, at] : bucket.last) {
            if (at < 0) {
                write.deletes.push_back(id);
            } else {
                write.upserts.push_back(std::move(bucket.write.upserts[static_cast<std::size_t>(at)]));
            }
        }
        writes.push_back(std::move(write));
    }
    return writes;
}

} // namespace

Committer::Committer(Storage& storage, Post post) : storage_(storage), post_(std::move(post)) {}

Committer::~Committer() {
    stop();
}

void Committer::enqueue(Entry entry) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(entry));
        post = !posted_;
        posted_ = true;
    }
    if (post) {
        post_([this] { runPosted(); });
    }
}

void Committer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    while (commitBatch()) {
    }
}

void Committer::runPosted() {
    {
        std::lock_guard lock(mutex_);
        posted_ = false;
    }
    commitBatch();
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        more = !queue_.empty() && !stopping_ && !posted_;
        posted_ = posted_ || more;
    }
    // A full batch leaves the rest for the loop's next turn, so its connections are read in between.
    if (more) {
        post_([this] { runPosted(); });
    }
}

bool Committer::commitBatch() {
    std::lock_guard batchLock(batchMutex_);
    std::vector<Entry> batch;
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty() && batch.size() < MAX_BATCH) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }
    if (batch.empty()) {
        return false;
    }
    std::vector<std::ptrdiff_t> writeOf;
    std::vector<RoomWrite> writes = coalesce(batch, writeOf);
    std::vector<CommitOutcome> outcomes;
    bool committed = true;
    if (!writes.empty()) {
        try {
            outcomes = storage_.commitRoomWrites(writes);
        } catch (const std::exception& error) {
            committed = false;
            std::fprintf(stderr, "nubo-server: committing %zu room changes failed: %s\n", writes.size(),
                         error.what());
        }
    }
    for (std::size_t e = 0; e < batch.size(); ++e) {
        if (!batch[e].then) {
            continue;
        }
        CommitOutcome outcome = CommitOutcome::Stored;
        if (!committed) {
            outcome = CommitOutcome::Failed;
        } else if (writeOf[e] >= 0) {
            outcome = outcomes[static_cast<std::size_t>(writeOf[e])];
        } else if (batch[e].write) {
            outcome = CommitOutcome::Stale; // withdrawn
        }
        batch[e].then(outcome);
    }
    return true;
}

} // namespace nubo::server
