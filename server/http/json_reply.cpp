/*
 * Turns status codes, messages and JSON into HttpResponse values. Every body is serialized JSON
 * under the default JSON content type. It also gives handlers checked access to a request's JSON
 * object body.
 */
#include "http/json_reply.h"

#include "storage/storage.h"

namespace nubo::server {

HttpResponse jsonResponse(int status, const Json& body) {
    HttpResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

HttpResponse errorResponse(int status, std::string_view message) {
    return jsonResponse(status, Json(Json::Object{{"error", message}}));
}

// Retry-After is five seconds.
HttpResponse unavailableResponse() {
    HttpResponse response = errorResponse(503, DATABASE_UNAVAILABLE);
    response.headers.emplace_back("Retry-After", "5");
    return response;
}

// A room error equal to DATABASE_UNAVAILABLE becomes the retryable 503. Any other error text
// becomes a 500.
HttpResponse roomErrorResponse(std::string_view error) {
    return error == DATABASE_UNAVAILABLE ? unavailableResponse() : errorResponse(500, error);
}

// A body that fails to parse, or that parses to a non-object such as "[1]", gives nothing.
std::optional<Json> bodyObject(const HttpRequest& request) {
    auto parsed = parseJson(request.body);
    if (!parsed || !parsed.value->isObject()) {
        return std::nullopt;
    }
    return std::move(*parsed.value);
}

// The pointer refers into `object` and is valid only as long as it lives. It is null when the key
// is missing or its value is not a string.
const std::string* stringField(const Json& object, std::string_view key) {
    const Json* value = object.find(key);
    return value && value->isString() ? &value->asString() : nullptr;
}

} // namespace nubo::server
