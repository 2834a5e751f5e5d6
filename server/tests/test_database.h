#pragma once

// One fresh database for one test, on either backend: a SQLite file in a test folder, or a database of
// its own on the test PostgreSQL server (tools/test-postgres.sh; ctest starts one), dropped afterwards.
// Storage tests run as a table over both backends.

#include "history/change_log.h"
#include "storage/identity_store.h"
#include "storage/pg_storage.h"
#include "storage/sqlite_db.h"
#include "storage/storage.h"
#include "tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace nubo::server {

enum class Backend { Sqlite, Postgres };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

inline const auto BOTH_BACKENDS = ::testing::Values(Backend::Sqlite, Backend::Postgres);

/// The test server's address and password, from the folder NUBO_TEST_POSTGRES names; nothing when the
/// tests run without one.
inline std::optional<pg::ConnectionSettings> testPostgres() {
    const char* state = std::getenv("NUBO_TEST_POSTGRES");
    if (!state || !*state) {
        return std::nullopt;
    }
    std::ifstream urlFile(std::string(state) + "/url");
    std::ifstream passwordFile(std::string(state) + "/password");
    pg::ConnectionSettings settings;
    if (!std::getline(urlFile, settings.url) || !std::getline(passwordFile, settings.password)) {
        return std::nullopt;
    }
    return settings;
}

/// `settings` pointed at another database of the same server.
inline pg::ConnectionSettings onDatabase(pg::ConnectionSettings settings, const std::string& name) {
    settings.url = settings.url.substr(0, settings.url.rfind('/') + 1) + name;
    return settings;
}

class TestDatabase {
public:
    TestDatabase(Backend backend, std::string_view prefix) : backend_(backend), folder_(prefix) {
        if (backend_ == Backend::Sqlite) {
            return;
        }
        server_ = testPostgres();
        if (!server_) {
            return;
        }
        std::random_device random;
        name_ = "nubo_test_" + std::to_string(random()) + std::to_string(random());
        pg::Connection(*server_).exec("CREATE DATABASE " + name_);
        pool_ = openPostgresPool(onDatabase(*server_, name_), 4);
    }
    ~TestDatabase() {
        if (!name_.empty()) {
            pool_.reset();
            try {
                pg::Connection(*server_).exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            } catch (const StorageError& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    /// False for PostgreSQL when no test server is running; the test is then skipped.
    bool available() const { return backend_ == Backend::Sqlite || pool_ != nullptr; }
    Backend backend() const { return backend_; }
    const TestFolder& folder() const { return folder_; }
    /// How to reach this test's PostgreSQL database.
    pg::ConnectionSettings postgresSettings() const { return onDatabase(*server_, name_); }

    /// Runs SQL straight on the database, in the dialect of its backend; for a test that must reach
    /// past the interfaces.
    void execute(const std::string& sqliteSql, const std::string& postgresSql) const {
        if (backend_ == Backend::Sqlite) {
            sqlite::Database(sqlitePath()).exec(sqliteSql);
        } else {
            pg::Connection(postgresSettings()).exec(postgresSql);
        }
    }

    std::unique_ptr<Storage> openStorage() const {
        return backend_ == Backend::Sqlite ? openSqliteStorage(sqlitePath()) : openPostgresStorage(pool_);
    }
    std::unique_ptr<IdentityStore> openIdentityStore() const {
        return backend_ == Backend::Sqlite ? openSqliteIdentityStore(sqlitePath())
                                           : openPostgresIdentityStore(pool_);
    }
    std::unique_ptr<ChangeLog> openChangeLog(LogRetention retention) const {
        return backend_ == Backend::Sqlite ? openSqliteChangeLog(sqlitePath(), retention)
                                           : openPostgresChangeLog(pool_, retention);
    }

private:
    std::string sqlitePath() const { return folder_.file("nubo.db"); }

    Backend backend_;
    TestFolder folder_;
    std::optional<pg::ConnectionSettings> server_;
    std::string name_;
    std::shared_ptr<pg::Pool> pool_;
};

/// Skips the test when its backend cannot be had here.
#define SKIP_WITHOUT(database)                                                                               \
    if (!(database).available()) {                                                                           \
        GTEST_SKIP() << "no test PostgreSQL: run through ctest or tools/test-postgres.sh run";               \
    }

} // namespace nubo::server
