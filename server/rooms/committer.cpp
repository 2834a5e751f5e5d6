#include "rooms/committer.h"

#include <cstdio>
#include <vector>

namespace nubo::server {

namespace {

// Bounds one transaction so that a flood cannot hold every follow-up back for long.
constexpr std::size_t MAX_BATCH = 2000;

} // namespace

Committer::Committer(Storage& storage) : storage_(storage), thread_([this] { loop(); }) {}

Committer::~Committer() {
    stop();
}

void Committer::enqueue(Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

void Committer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Committer::loop() {
    for (;;) {
        std::vector<Entry> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return; // stopping, and everything is committed
            }
            while (!queue_.empty() && batch.size() < MAX_BATCH) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        std::vector<RoomWrite> writes;
        for (auto& entry : batch) {
            if (entry.write) {
                writes.push_back(std::move(*entry.write));
            }
        }
        bool committed = true;
        if (!writes.empty()) {
            try {
                storage_.commitRoomWrites(writes);
            } catch (const std::exception& error) {
                committed = false;
                std::fprintf(stderr, "nubo-server: committing %zu room changes failed: %s\n", writes.size(),
                             error.what());
            }
        }
        for (auto& entry : batch) {
            if (entry.then) {
                entry.then(committed);
            }
        }
    }
}

} // namespace nubo::server
