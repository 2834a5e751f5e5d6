#pragma once

// The PostgreSQL backend: Storage and IdentityStore over one pool of connections.

#include "storage/identity_store.h"
#include "storage/pg_connection.h"
#include "storage/storage.h"

#include <functional>
#include <memory>
#include <string>

namespace nubo::server {

/// Connections for API requests; the room writers keep theirs apart.
inline constexpr std::size_t POSTGRES_POOL_SIZE = 8;

/// Connects (once, so that a wrong address or password fails here with a clear message) and brings the
/// schema up to date.
std::shared_ptr<pg::Pool> openPostgresPool(const pg::ConnectionSettings& settings,
                                           std::size_t size = POSTGRES_POOL_SIZE);

/// Room commits go through `writers` connections of their own: one for each committer that may commit at
/// once (one per room lane).
std::unique_ptr<Storage> openPostgresStorage(std::shared_ptr<pg::Pool> pool, std::size_t writers = 1);
std::unique_ptr<IdentityStore> openPostgresIdentityStore(std::shared_ptr<pg::Pool> pool);

/// The private key (PEM) every server on the database signs ID tokens with: the stored one, else the one
/// `makeKey` makes, stored unless another server stored its own first. Never logged.
std::string sharedSigningKey(pg::Pool& pool, const std::function<std::string()>& makeKey);

} // namespace nubo::server
