// Serving one request of the web view: resolving the path, decompressing the asset (there is no cache
// of decompressed files) and, for a page, building its policy.

#include "assets.h"
#include "content_policy.h"

#include <benchmark/benchmark.h>

namespace nubo::shell {
namespace {

const Asset& largestAsset() {
    const Asset* largest = &embeddedAssets().all().front();
    for (const Asset& asset : embeddedAssets().all()) {
        if (asset.originalSize > largest->originalSize) {
            largest = &asset;
        }
    }
    return *largest;
}

void serve(benchmark::State& state, std::string_view path) {
    Origin server = *parseOrigin("http://127.0.0.1:8787");
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Asset* asset = resolveAsset(embeddedAssets(), path);
        std::optional<std::string> body = decompress(*asset);
        std::string policy = buildContentPolicy(server, server, asset->scriptHashes);
        benchmark::DoNotOptimize(policy);
        bytes += body->size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ServeLargestAsset(benchmark::State& state) {
    const Asset& asset = largestAsset();
    state.SetLabel(std::string(asset.path) + ", " + std::to_string(asset.originalSize) + " bytes, " +
                   std::to_string(asset.size) + " compressed");
    serve(state, asset.path);
}
BENCHMARK(BM_ServeLargestAsset);

void BM_ServeAppPage(benchmark::State& state) {
    serve(state, "/app");
}
BENCHMARK(BM_ServeAppPage);

} // namespace
} // namespace nubo::shell
