#pragma once

// What the server accepts from clients, in rooms and over HTTP: the engine's limits on a room message
// (sizes generous for people typing, small enough that one message cannot exhaust the server), and how
// many tasks a bucket may hold. A message past any of them changes nothing.

#include "sync/room_limits.h"

#include <cstddef>

namespace nubo::server {

inline constexpr RoomLimits ROOM_LIMITS{};

/// Tasks one bucket may hold; creates beyond it are refused.
inline constexpr std::size_t MAX_BUCKET_TASKS = 50000;

} // namespace nubo::server
