#pragma once

// Outgoing HTTPS requests (GitHub's token and user endpoints), through libcurl. Blocking: the callers are
// rare sign-in steps that have nothing to do until the answer is in.

#include <string>
#include <utility>
#include <vector>

namespace nubo::server {

struct OutgoingRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct OutgoingResponse {
    int status = 0; ///< 0 when no answer came (the error says why)
    std::string body;
    std::string error;
};

/// One request with a bounded wait; redirects are not followed and only http and https are spoken.
OutgoingResponse sendRequest(const OutgoingRequest& request);

/// Percent-encodes everything but unreserved characters, as forms and queries need.
std::string percentEncode(std::string_view text);

} // namespace nubo::server
