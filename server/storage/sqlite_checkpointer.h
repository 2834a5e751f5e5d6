#pragma once

// Keeps the write-ahead log short without making a commit pay for it. SQLite normally copies the log back
// into the database file inside whichever commit finds it long, which for the room committer means a
// batch now and then that waits for two extra syncs and hundreds of page writes. The checkpointer does
// that copying on a connection and a thread of its own instead. Durability is unchanged: a commit is
// synced to the log before it returns either way.

#include "storage/sqlite_db.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace nubo::server::sqlite {

class WalCheckpointer {
public:
    /// Takes over checkpoints after `writer`'s commits (its own automatic ones stop): once the log holds
    /// `pages` pages, a passive checkpoint runs on the checkpointer's connection to `path`.
    WalCheckpointer(const std::string& path, Database& writer, int pages = 1000);
    /// Stops the thread; the last connection to close checkpoints what is left.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void loop();

    Database db_;
    Database& writer_;
    const int pages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace nubo::server::sqlite
