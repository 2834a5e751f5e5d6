#pragma once

// GET /healthz, what a load balancer asks before it sends an instance requests.

#include "http/router.h"

#include <functional>

namespace nubo::server {

/// Throws StorageUnavailable when the database does not answer; empty when it never goes away (SQLite).
using DatabaseCheck = std::function<void()>;

/// Whether the server hears the other servers sharing its database; empty when it has none to hear.
using HearingCheck = std::function<bool()>;

/// {"ok":true} while the server can do its work; 503 with {"ok":false,"error":…} while its database
/// cannot be reached, or while it cannot hear the other servers (its rooms would miss their changes), so
/// that the instance is taken out until it can.
Route healthRoute(DatabaseCheck checkDatabase, HearingCheck hearingOthers = {});

} // namespace nubo::server
