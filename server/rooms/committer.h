#pragma once

// Group commit. Rooms hand over each numbered change with what to do once it is on disk; one thread
// takes everything that queued up while the previous transaction was committing and commits it in one
// transaction, so a burst of changes from many rooms costs one disk sync. Afterwards it runs the entries'
// follow-ups in queue order, which is how a change is broadcast only after it is durable, and in the
// order it was numbered.

#include "storage/storage.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace nubo::server {

class Committer {
public:
    struct Entry {
        /// Nothing to store: the follow-up only waits for what was queued before it.
        std::optional<RoomWrite> write;
        /// Runs on the committer's thread with whether the write (and its batch) reached the disk.
        std::function<void(bool committed)> then;
    };

    explicit Committer(Storage& storage);
    /// Commits what is queued, then stops.
    ~Committer();
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    void enqueue(Entry entry);
    /// Commits everything queued so far and stops the thread; later entries are refused.
    void stop();

private:
    void loop();

    Storage& storage_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace nubo::server
