#include "http/static_files.h"

#include "base/page_paths.h"
#include "http/json_reply.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nubo::server {

namespace {

namespace fs = std::filesystem;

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
    if (webDir.empty() || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path root = fs::canonical(webDir, error);
    if (error) {
        return std::nullopt;
    }
    for (const std::string& candidate : pagePathCandidates(path)) {
        if (candidate.empty() || candidate.front() == '/' || candidate.find('\0') != std::string::npos) {
            continue;
        }
        // Canonical paths resolve ".." and links, so the containment check sees where the file really is.
        fs::path file = fs::weakly_canonical(root / candidate, error);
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
        response.contentType = std::string(mediaTypeFor(file.string()));
        response.body = bytes.str();
        if (file.extension() == ".html") {
            response.headers.emplace_back("Content-Security-Policy", PAGE_POLICY);
        }
        // The bundler names every file under assets/ by its content, so a name never changes meaning and
        // browsers may keep it (and their compiled code for it) for good; everything else, pages above
        // all, is checked again each time so a new build is seen at once.
        response.headers.emplace_back("Cache-Control", candidate.rfind("assets/", 0) == 0
                                                           ? "public, max-age=31536000, immutable"
                                                           : "no-cache");
        return response;
    }
    return std::nullopt;
}

HttpResponse staticFileOrNotFound(const std::string& webDir, const HttpRequest& request) {
    if ((request.method == "GET" || request.method == "HEAD") && !webDir.empty()) {
        if (auto file = serveStatic(webDir, std::string(requestPath(request.target)))) {
            return std::move(*file);
        }
    }
    return errorResponse(404, "not found");
}

} // namespace nubo::server
