#pragma once

// Group commit. Rooms hand over each numbered change with what to do once it is on disk; the committer
// takes everything queued and commits it in one transaction, so a burst of changes costs one disk sync.
// Afterwards it runs the entries' follow-ups in queue order, which is how a change is broadcast only
// after it is durable, and in the order it was numbered.
//
// It commits on the event loop it is given: the loop that carries the rooms' connections, which commits at
// the end of each turn what that turn read and then sends the broadcasts, so a change is never handed
// between threads on its way.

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
    /// Commits everything queued so far and stops; later entries are refused. What the loop has not
    /// committed yet commits on the calling thread (batches never overlap).
    void stop();

private:
    void runPosted();
    /// Commits one batch and runs its follow-ups; false when nothing was queued.
    bool commitBatch();

    Storage& storage_;
    Post post_;
    std::mutex batchMutex_; // held through a batch, so batches never overlap
    std::mutex mutex_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    bool posted_ = false; // handed to the loop and not started yet
};

} // namespace nubo::server
