#pragma once

// GET /healthz, what a load balancer asks before it sends an instance requests.

#include "http/router.h"

#include <functional>

namespace nubo::server {

/// Throws StorageUnavailable when the database does not answer; empty when it never goes away (SQLite).
using DatabaseCheck = std::function<void()>;

/// {"ok":true} while the server can do its work; 503 with {"ok":false,"error":…} while its database
/// cannot be reached, so that the instance is taken out until the database is back.
Route healthRoute(DatabaseCheck checkDatabase);

} // namespace nubo::server
