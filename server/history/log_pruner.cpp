#include "history/log_pruner.h"

#include <cstdio>
#include <exception>

namespace nubo::server {

LogPruner::LogPruner(ChangeLog& log, const Clock& clock, std::chrono::milliseconds interval)
    : log_(log), clock_(clock), interval_(interval) {
    purge();
    thread_ = std::thread([this] { loop(); });
}

LogPruner::~LogPruner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LogPruner::purge() {
    // A database that is away now is tried again at the next turn; what it keeps meanwhile is only older.
    try {
        log_.purge(clock_.now());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nubo-server: pruning the change log failed: %s\n", error.what());
    }
}

void LogPruner::loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        purge();
        lock.lock();
    }
}

} // namespace nubo::server
