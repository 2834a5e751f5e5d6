#pragma once

#include "base/json.h"
#include "http/request.h"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::server {

/// A reply carrying `body` as JSON.
HttpResponse jsonResponse(int status, const Json& body);
/// A JSON error reply: {"error": message}.
HttpResponse errorResponse(int status, std::string_view message);
/// 503 while the database cannot be reached: {"error": "database unavailable"}, with a hint of when to
/// try again.
HttpResponse unavailableResponse();
/// A room's refusal of a request's change: 503 as above when the database could not be reached, 500
/// otherwise.
HttpResponse roomErrorResponse(std::string_view error);

/// The request body as a JSON object, or nothing.
std::optional<Json> bodyObject(const HttpRequest& request);
/// A string member of a JSON object, or nullptr when it is missing or not a string.
const std::string* stringField(const Json& object, std::string_view key);

} // namespace nubo::server
