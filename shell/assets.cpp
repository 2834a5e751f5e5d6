#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace nubo::shell {

const Asset* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                               [](const Asset& asset, std::string_view key) { return asset.path < key; });
    if (it == assets_.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

const Asset* resolveAsset(const AssetTable& table, std::string_view urlPath) {
    if (!urlPath.empty() && urlPath.back() == '/') {
        urlPath.remove_suffix(1);
    }
    // A malformed escape cannot name an asset; it falls through to the home page like any unknown path.
    std::string path = percentDecode(urlPath).value_or(std::string("\x01"));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // The table holds only the packed files, so ".." or "//" can never reach outside it.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if (const Asset* asset = table.find("/" + candidate)) {
            return asset;
        }
    }
    return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.originalSize, '\0');
    std::size_t decodedSize = out.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.size, asset.data, &decodedSize, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != asset.originalSize) {
        return std::nullopt;
    }
    return out;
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
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(path.substr(dot));
        for (char& c : extension) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        for (const auto& [suffix, type] : TYPES) {
            if (extension == suffix) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

} // namespace nubo::shell
