/*
 * Serves files from a web directory for a request path. The path is tried as given, then with
 * ".html" added, then as a directory's index.html, and the first regular file found inside the
 * canonical root is returned. The content type comes from the file's extension, and HTML pages
 * also carry the page policy header. When nothing matches, it returns nothing, so the caller can
 * answer the request some other way.
 */
#include "http/api_static.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nubo::server {

namespace {

namespace fs = std::filesystem;

// The match is exact and case-sensitive, and the extension includes its dot: "app.min.js" gives
// ".js", while "LOGO.PNG" falls through to octet-stream.
std::string contentTypeFor(const fs::path& file) {
    static const std::pair<const char*, const char*> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".mp3", "audio/mpeg"},
    };
    std::string extension = file.extension().string();
    for (const auto& [ext, type] : TYPES) {
        if (extension == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

// Compares whole components rather than characters. With root /srv/web, the file /srv/web/a.js is
// inside, but /srv/webx/a.js is not.
bool inside(const fs::path& root, const fs::path& file) {
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *r != *f) {
            return false;
        }
    }
    return true;
}

} // namespace

// The pages load only their own scripts and talk only to this server (and GitHub's public profiles);
// WebAssembly compilation needs 'wasm-unsafe-eval', which allows nothing else to be evaluated.
constexpr const char* PAGE_POLICY = "default-src 'self'; connect-src 'self' https://api.github.com; "
                                    "font-src 'self' data:; img-src 'self' data: https:; "
                                    "script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'";

std::optional<HttpResponse> serveStatic(const std::string& webDir, const std::string& path) {
    // Only absolute request paths without embedded NUL bytes are looked up.
    if (webDir.empty() || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    // The root must exist. If it cannot be resolved, nothing is served.
    fs::path root = fs::canonical(webDir, error);
    if (error) {
        return std::nullopt;
    }
    std::string relative = path.substr(1);
    // Trailing slashes are dropped, so "/docs/" tries "docs", then "docs.html", then
    // "docs/index.html".
    while (!relative.empty() && relative.back() == '/') {
        relative.pop_back();
    }
    std::string index = relative.empty() ? "index.html" : relative + "/index.html";
    for (const std::string& candidate : {relative, relative + ".html", index}) {
        // Skips candidates that would make `root / candidate` an absolute path, which would
        // replace the root. Also skips the bare ".html" made from "/".
        if (candidate.empty() || candidate.front() == '/' || candidate == ".html") {
            continue;
        }
        // Canonical paths resolve ".." and links, so the containment check sees where the file really is.
        fs::path file = fs::weakly_canonical(root / candidate, error);
        // `error` is reused across candidates, and any failure moves on to the next candidate.
        if (error || !inside(root, file) || !fs::is_regular_file(file, error)) {
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            continue;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        HttpResponse response;
        response.contentType = contentTypeFor(file);
        response.body = bytes.str();
        // Only HTML pages get the policy.
        if (file.extension() == ".html") {
            response.headers.emplace_back("Content-Security-Policy", PAGE_POLICY);
        }
        return response;
    }
    return std::nullopt;
}

} // namespace nubo::server
