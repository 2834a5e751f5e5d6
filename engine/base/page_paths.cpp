/*
 * Maps a request path to the list of file names to try, and a file name to its media type, as
 * plain string work with no file access.
 */
#include "base/page_paths.h"

#include "base/ascii_text.h"
#include "base/url_text.h"

#include <array>
#include <utility>

namespace nubo {

// Example: "/docs/" loses its trailing slash, decodes to "/docs", and loses the leading slash,
// giving "docs", "docs.html", "docs/index.html" and "index.html". Only one slash is stripped at
// either end, and "/" becomes "index.html", so its list starts with that name.
std::vector<std::string> pagePathCandidates(std::string_view urlPath) {
    if (!urlPath.empty() && urlPath.back() == '/') {
        urlPath.remove_suffix(1);
    }
    std::optional<std::string> decoded = percentDecode(urlPath);
    if (!decoded) {
        return {"index.html"};
    }
    if (decoded->empty()) {
        decoded = "index.html";
    } else if ((*decoded)[0] == '/') {
        decoded->erase(0, 1);
    }
    const std::string& path = *decoded;
    return {path, path + ".html", path + "/index.html", "index.html"};
}

std::string_view mediaTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},
    }};
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // The extension counts only when its dot comes after the last slash: "x/Photo.JPG" gives
    // ".jpg" and image/jpeg, "a.b/c" has none, and "archive.tar.gz" looks up only ".gz".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension = asciiLower(path.substr(dot));
        for (const auto& [suffix, type] : TYPES) {
            if (extension == suffix) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

} // namespace nubo
