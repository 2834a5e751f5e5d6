#pragma once

#include "storage/pg_connection.h"

namespace nubo::server::pg {

/// Brings the database's schema up to date. Several servers may start at once on one database: an
/// advisory lock lets one of them run the steps while the others wait, then find nothing left to do.
void migrate(Connection& connection);

} // namespace nubo::server::pg
