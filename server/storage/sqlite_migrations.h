#pragma once

#include "storage/sqlite_db.h"

#include <cstdint>

namespace nubo::server::sqlite {

/// Brings the schema to the newest version, one numbered step at a time, each in its own transaction;
/// the version lives in PRAGMA user_version. A database newer than this server is refused.
void migrate(Database& db);
/// Brings the schema to version `target` at most: a test of a step stores data as it was before it.
void migrateTo(Database& db, std::int64_t target);

} // namespace nubo::server::sqlite
