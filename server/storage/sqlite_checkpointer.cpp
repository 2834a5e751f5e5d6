#include "storage/sqlite_checkpointer.h"

#include <cstdio>

namespace nubo::server::sqlite {

WalCheckpointer::WalCheckpointer(const std::string& path, Database& writer, int pages)
    : db_(path), writer_(writer), pages_(pages), thread_([this] { loop(); }) {
    // Replaces the writer's automatic checkpoints, which are themselves a hook of this kind.
    sqlite3_wal_hook(writer_.handle(), &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer() {
    sqlite3_wal_hook(writer_.handle(), nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

int WalCheckpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    if (pages >= checkpointer->pages_) {
        {
            std::lock_guard lock(checkpointer->mutex_);
            checkpointer->due_ = true;
        }
        checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return due_ || stopping_; });
            if (stopping_) {
                return;
            }
            due_ = false;
        }
        // Passive: copies what no reader still needs and never waits for the writer, which goes on
        // committing meanwhile; the log starts over at the first commit after a complete pass.
        int rc =
            sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            std::fprintf(stderr, "nubo-server: checkpointing the database log failed: %s\n",
                         sqlite3_errmsg(db_.handle()));
        }
    }
}

} // namespace nubo::server::sqlite
