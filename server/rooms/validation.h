#pragma once

// Checks on what clients send before anything is applied: shapes, types, id format and sizes. A message
// that fails any check changes nothing.

#include "base/json.h"
#include "storage/ids.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::server {

// Sizes. Generous for people typing; small enough that one message cannot exhaust the server.
inline constexpr std::size_t MAX_TITLE_BYTES = 10 * 1024;
inline constexpr std::size_t MAX_NOTES_BYTES = 256 * 1024;
inline constexpr std::size_t MAX_TAGS = 100;
inline constexpr std::size_t MAX_TAG_BYTES = 100;
inline constexpr std::size_t MAX_ASSIGNEE_BYTES = 100;
inline constexpr int MAX_DEPTH = 1000;
/// Tasks one bucket may hold; creates beyond it are refused.
inline constexpr std::size_t MAX_BUCKET_TASKS = 50000;

/// Empty when `task` is a whole, well-formed task record; else what is wrong with it.
std::string validateTask(const Json& task);

/// Empty when `fields` is an object of updatable task fields with values of the right types; else what is
/// wrong. `id` and `createdAt` are not updatable.
std::string validateFields(const Json& fields);

} // namespace nubo::server
