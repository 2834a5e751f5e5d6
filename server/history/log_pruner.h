#pragma once

// Drops what the change log no longer keeps, at start and then every so often, on a thread of its own: a
// server that runs for months without a history request still keeps its log to the retention, and no
// request waits for the deletions.

#include "core/host.h"
#include "history/change_log.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nubo::server {

class LogPruner {
public:
    /// Purges `log` now (before returning) and then every `interval`.
    LogPruner(ChangeLog& log, const Clock& clock, std::chrono::milliseconds interval);
    /// Stops the thread; a purge under way finishes first.
    ~LogPruner();
    LogPruner(const LogPruner&) = delete;
    LogPruner& operator=(const LogPruner&) = delete;

private:
    void purge();
    void loop();

    ChangeLog& log_;
    const Clock& clock_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace nubo::server
