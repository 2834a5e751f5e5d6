#include "rooms/committer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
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

void Committer::enqueue(CatchUp catchUp) {
    bool post = false;
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        refused = stopping_;
        if (!refused) {
            catchUps_.push_back(std::move(catchUp));
            post = !posted_;
            posted_ = true;
        }
    }
    if (refused) {
        catchUp.apply(std::nullopt); // NOLINT(bugprone-use-after-move): moved only when not refused
    } else if (post) {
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
    std::vector<CatchUp> catchUps;
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty() && batch.size() < MAX_BATCH) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        catchUps.swap(catchUps_);
    }
    if (batch.empty() && catchUps.empty()) {
        return false;
    }
    std::vector<std::ptrdiff_t> writeOf;
    std::vector<RoomWrite> writes = coalesce(batch, writeOf);
    // Entries that replaced a write another server came first to, with the index of the write they
    // replaced: the batch's own entries for that write learn it is Stale, these what the commit became.
    std::vector<std::pair<std::size_t, Entry>> replacements;
    auto rebase = [&](std::size_t write, const ChangesSince& since) -> std::optional<RoomWrite> {
        for (std::size_t e = 0; e < batch.size(); ++e) {
            if (writeOf[e] != static_cast<std::ptrdiff_t>(write) || !batch[e].rebase) {
                continue;
            }
            std::vector<Entry> instead = batch[e].rebase(since);
            if (instead.empty()) {
                return std::nullopt;
            }
            std::vector<std::ptrdiff_t> insteadOf;
            std::vector<RoomWrite> rewritten = coalesce(instead, insteadOf);
            for (auto& entry : instead) {
                replacements.emplace_back(write, std::move(entry));
            }
            if (rewritten.size() != 1) {
                return std::nullopt; // one room's writes are one bucket's; anything else is left out
            }
            return std::move(rewritten.front());
        }
        return std::nullopt;
    };
    std::vector<CommitOutcome> outcomes;
    std::optional<CommitOutcome> failed;
    if (!writes.empty()) {
        try {
            outcomes = storage_.commitRoomWrites(writes, rebase);
        } catch (const std::exception& error) {
            failed = dynamic_cast<const StorageUnavailable*>(&error) ? CommitOutcome::Unavailable
                                                                     : CommitOutcome::Failed;
            std::fprintf(stderr, "nubo-server: committing %zu room changes failed: %s\n", writes.size(),
                         error.what());
        }
    }
    std::vector<bool> replaced(writes.size(), false);
    for (const auto& [write, entry] : replacements) {
        replaced[write] = true;
    }
    auto outcomeOf = [&](std::ptrdiff_t write, bool ownEntry) {
        if (failed) {
            return *failed;
        }
        const auto index = static_cast<std::size_t>(write);
        return ownEntry && replaced[index] ? CommitOutcome::Stale : outcomes[index];
    };
    for (std::size_t e = 0; e < batch.size(); ++e) {
        if (!batch[e].then) {
            continue;
        }
        CommitOutcome outcome = CommitOutcome::Stored;
        if (failed) {
            outcome = *failed;
        } else if (writeOf[e] >= 0) {
            outcome = outcomeOf(writeOf[e], true);
        } else if (batch[e].write) {
            outcome = CommitOutcome::Stale; // withdrawn
        }
        batch[e].then(outcome);
    }
    for (auto& [write, entry] : replacements) {
        if (entry.then) {
            entry.then(outcomeOf(static_cast<std::ptrdiff_t>(write), false));
        }
    }
    serveCatchUps(std::move(catchUps));
    return true;
}

void Committer::serveCatchUps(std::vector<CatchUp> catchUps) {
    if (catchUps.empty()) {
        return;
    }
    std::vector<SinceNumber> wanted;
    std::vector<std::ptrdiff_t> readOf(catchUps.size(), -1);
    for (std::size_t c = 0; c < catchUps.size(); ++c) {
        if (auto from = catchUps[c].from()) {
            readOf[c] = static_cast<std::ptrdiff_t>(wanted.size());
            wanted.push_back({catchUps[c].bucketId, *from});
        }
    }
    std::vector<ChangesSince> read;
    if (!wanted.empty()) {
        try {
            read = storage_.changesSinceEach(wanted);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "nubo-server: reading %zu rooms' missed changes failed: %s\n", wanted.size(),
                         error.what());
        }
    }
    for (std::size_t c = 0; c < catchUps.size(); ++c) {
        const auto at = static_cast<std::size_t>(readOf[c]);
        catchUps[c].apply(readOf[c] >= 0 && at < read.size()
                              ? std::optional<ChangesSince>(std::move(read[at]))
                              : std::nullopt);
    }
}

} // namespace nubo::server
