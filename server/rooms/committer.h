#pragma once

// Group commit. Rooms hand over each numbered change with what to do once it is on disk; the committer
// takes everything queued and commits it in one transaction, so a burst of changes costs one disk sync.
// Afterwards it runs the entries' follow-ups in queue order, which is how a change is broadcast only
// after it is durable, and in the order it was numbered.
//
// It commits on the event loop it is given: the loop that carries the rooms' connections, which commits at
// the end of each turn what that turn read and then sends the broadcasts, so a change is never handed
// between threads on its way. Rooms that heard another server store changes of their bucket are served
// on the same loop after the batch, all with one read.

#include "storage/storage.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::server {

class Committer {
public:
    struct Entry {
        /// Nothing to store: the follow-up only waits for what was queued before it.
        std::optional<RoomWrite> write;
        /// Runs on the loop with what became of the write: Stored (also for an entry without a write when
        /// its batch committed), Stale, or Failed with its whole batch.
        std::function<void(CommitOutcome)> then;
        /// When set and true by the time its batch is taken, the write is left out and reported Stale: its
        /// room renumbered it and queued it again.
        std::shared_ptr<const std::atomic<bool>> withdrawn = nullptr;
        /// With a write: asked inside the commit when another server stored the bucket's changes first,
        /// with what it stored. Answers entries that replace every write of the room queued so far,
        /// numbered after those changes (their follow-ups run once the batch commits), or none to leave
        /// the bucket's write out (Stale).
        std::function<std::vector<Entry>(const ChangesSince& since)> rebase = nullptr;
    };

    /// A room that heard another server store changes of its bucket. The committer reads what every such
    /// room missed in one go, at the end of its next batch.
    struct CatchUp {
        std::string bucketId;
        /// Asked then: the number after which the room's changes are wanted, or nothing (no read).
        std::function<std::optional<std::int64_t>()> from;
        /// Always runs once: with what was read, or nothing when nothing was asked or the read failed.
        std::function<void(const std::optional<ChangesSince>& since)> apply;
    };

    /// Has the event loop run a task once it has read what is ready now.
    using Post = std::function<void(std::function<void()>)>;

    /// Commits on the loop behind `post`, which must run what it is given one at a time.
    Committer(Storage& storage, Post post);
    /// Commits what is queued, then stops.
    ~Committer();
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    void enqueue(Entry entry);
    void enqueue(CatchUp catchUp);
    /// Commits everything queued so far and stops; later entries are refused. What the loop has not
    /// committed yet commits on the calling thread (batches never overlap).
    void stop();

private:
    void runPosted();
    /// Commits one batch and runs its follow-ups, then serves the catch-ups queued; false when nothing
    /// was queued.
    bool commitBatch();
    /// Reads, in one go, what each room asking needs and hands it over.
    void serveCatchUps(std::vector<CatchUp> catchUps);

    Storage& storage_;
    Post post_;
    std::mutex batchMutex_; // held through a batch, so batches never overlap
    std::mutex mutex_;
    std::deque<Entry> queue_;
    std::vector<CatchUp> catchUps_;
    bool stopping_ = false;
    bool posted_ = false; // handed to the loop and not started yet
};

} // namespace nubo::server
