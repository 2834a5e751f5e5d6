#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

/// The files a request for the interface's `urlPath` (still percent-encoded) may be answered with, in
/// order, relative to the interface's folder: the path itself, the path + ".html", the path +
/// "/index.html", and last the home page "index.html", so every unknown path ends at the home page.
/// A malformed escape names no file, so only the home page is left.
std::vector<std::string> pagePathCandidates(std::string_view urlPath);

/// Media type from the file name's extension (any letter case); "application/octet-stream" otherwise.
std::string_view mediaTypeFor(std::string_view path);

} // namespace nubo
