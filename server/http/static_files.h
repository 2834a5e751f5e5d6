#pragma once

#include "http/request.h"

#include <optional>
#include <string>

namespace nubo::server {

/// The file of the built interface that a GET of `path` asks for: the file itself, else `path`.html, else
/// `path`/index.html. Nothing when no such file exists inside `webDir` (a path that would leave the folder
/// never matches).
std::optional<HttpResponse> serveStatic(const std::string& webDir, const std::string& path);

/// The answer to a path no route has: a file of the built interface for GET and HEAD, else 404.
HttpResponse staticFileOrNotFound(const std::string& webDir, const HttpRequest& request);

} // namespace nubo::server
