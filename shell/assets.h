#pragma once

// The interface's files, carried compressed inside the executable, and the rules for serving them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::shell {

/// One file of the built interface as the build step packed it.
struct Asset {
    std::string_view path;     ///< Path inside the interface folder with a leading "/" ("/app.html").
    const unsigned char* data; ///< Brotli-compressed bytes.
    std::size_t size;          ///< Compressed size.
    std::size_t originalSize;  ///< Size after decompression.
    std::span<const std::string_view> scriptHashes; ///< "'sha256-…'" per inline script, HTML pages only.
};

/// A read-only map from path to asset, fixed at build time.
class AssetTable {
public:
    /// `assets` must be sorted by path.
    explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

    const Asset* find(std::string_view path) const;
    std::span<const Asset> all() const { return assets_; }

private:
    std::span<const Asset> assets_;
};

/// The table compiled into this executable (generated at build time).
const AssetTable& embeddedAssets();

/// What a request for `path` resolves to, or nothing when even the home page is missing. The path is
/// the URL's path, still percent-encoded. Unknown paths end at the home page, whose own script leads
/// the window on to "/app".
const Asset* resolveAsset(const AssetTable& table, std::string_view urlPath);

/// Decompresses an asset; nothing if its bytes are damaged.
std::optional<std::string> decompress(const Asset& asset);

} // namespace nubo::shell
