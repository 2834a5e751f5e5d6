/*
 * Looks up the packed interface files by path and unpacks them. find binary-searches the table,
 * which is sorted by path. resolveAsset tries each candidate path derived from the URL in turn and
 * returns the first that exists. decompress inflates one asset with Brotli into a buffer of its
 * recorded size.
 */
#include "assets.h"

#include "base/page_paths.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nubo::shell {

const Asset* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                               [](const Asset& asset, std::string_view key) { return asset.path < key; });
    // lower_bound gives the first path not less than the key, and only an exact match counts.
    if (it == assets_.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

const Asset* resolveAsset(const AssetTable& table, std::string_view urlPath) {
    // The table holds only the packed files, so ".." or "//" can never reach outside it.
    for (const std::string& candidate : pagePathCandidates(urlPath)) {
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
    // A size other than the recorded one counts as damage even when Brotli reports success.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != asset.originalSize) {
        return std::nullopt;
    }
    return out;
}

} // namespace nubo::shell
