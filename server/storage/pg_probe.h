#pragma once

// Whether PostgreSQL takes statements now: what the health check asks, many times a minute.

#include "storage/pg_connection.h"

#include <memory>
#include <mutex>

namespace nubo::server::pg {

class Probe {
public:
    explicit Probe(ConnectionSettings settings) : settings_(std::move(settings)) {}

    /// Runs a trivial statement; throws StorageUnavailable when the database does not answer. A check
    /// asked while another is under way answers as that one last did rather than waiting behind it, so
    /// that a database that hangs cannot tie up every thread that serves requests.
    void check();

private:
    const ConnectionSettings settings_;
    std::mutex mutex_;
    // A connection of its own: a health check never waits behind requests for a pooled one.
    std::unique_ptr<Connection> connection_; // guarded by mutex_
    bool lastAnswered_ = true;               // guarded by resultMutex_
    std::mutex resultMutex_;
};

} // namespace nubo::server::pg
