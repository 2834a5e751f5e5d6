#pragma once

#include <string_view>

namespace nubo::server {

/// Buckets, tasks and invites are keyed by UUIDs in lowercase text form (8-4-4-4-12 hex digits); what
/// arrives from outside in another form names nothing stored.
bool isValidId(std::string_view id);

} // namespace nubo::server
