#pragma once

#include "storage/sqlite_db.h"

namespace nubo::server::sqlite {

/// Brings the schema to the newest version, one numbered step at a time, each in its own transaction;
/// the version lives in PRAGMA user_version. A database newer than this server is refused.
void migrate(Database& db);

} // namespace nubo::server::sqlite
