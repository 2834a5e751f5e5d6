/*
 * Runs a trivial query on the probe's own connection, reconnecting when it is absent or closed. A
 * caller that finds a check under way reports the last recorded outcome instead of waiting.
 */
#include "storage/pg_probe.h"

namespace nubo::server::pg {

void Probe::check() {
    // Not waiting here keeps a hung query from blocking later callers.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::lock_guard result(resultMutex_);
        if (!lastAnswered_) {
            throw StorageUnavailable("the database did not answer the last check");
        }
        return;
    }
    auto remember = [this](bool answered) {
        std::lock_guard result(resultMutex_);
        lastAnswered_ = answered;
    };
    try {
        if (!connection_ || !connection_->stillOpen()) {
            connection_.reset();
            connection_ = std::make_unique<Connection>(settings_);
        }
        connection_->query("SELECT 1");
    } catch (const StorageError&) {
        // Dropping the failed connection makes the next check reconnect.
        connection_.reset();
        remember(false);
        throw;
    }
    remember(true);
}

} // namespace nubo::server::pg
