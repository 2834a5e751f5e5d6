/*
 * Checks the embedded web assets against the fixture folder they were built from. Request paths
 * must resolve with fallbacks to folder pages and the home page, every file must inflate back to
 * its fixture bytes, damaged data must fail to decompress, pages must carry their inline-script
 * hashes and media types must follow the extension. Two helpers build the expected values on their
 * own: one reads a fixture file from disk, the other computes a script's sha256 source text the
 * way a content policy lists it.
 */
#include "assets.h"
#include "base/page_paths.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nubo::shell {
namespace {

// Reads a fixture file as raw bytes. Asset paths begin with "/", so they append straight onto the
// fixture folder path.
std::string fixtureFile(const std::string& path) {
    std::ifstream in(std::string(NUBO_FIXTURE_WEB) + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds "'sha256-<base64>'" for a script's exact text. GLib returns the digest as hex, so the
// loop first turns each pair of hex digits back into one byte (for example "a1" becomes 161). The
// 64 hex digits give the 32 raw bytes that are then base64-encoded, because a policy hash encodes
// the raw digest, not its hex text.
std::string sha256Source(const std::string& script) {
    gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, script.c_str(), static_cast<gssize>(script.size()));
    std::vector<guchar> digest;
    for (int i = 0; hex[i] != '\0'; i += 2) {
        digest.push_back(static_cast<guchar>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    g_free(hex);
    gchar* encoded = g_base64_encode(digest.data(), digest.size());
    std::string source = std::string("'sha256-") + encoded + "'";
    g_free(encoded);
    return source;
}

TEST(AssetsTest, RequestPathsResolveWithFallbacks) {
    const struct {
        std::string_view request;
        std::string_view asset;
    } cases[] = {
        {"app", "/app.html"}, // the window's first page
        {"/app", "/app.html"},
        {"/app/", "/app.html"}, // one trailing slash dropped
        {"/app.js", "/app.js"},
        {"/desktop-auth", "/desktop-auth.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/docs", "/docs/index.html"},    // folder page
        {"/%61pp", "/app.html"},          // percent-decoded before lookup
        {"/no/such/page", "/index.html"}, // unknown paths end at the home page
        {"/../app.html/x", "/index.html"},
        {"/bad%zz", "/index.html"}, // malformed escape names nothing
    };
    // Every case must resolve to some asset. Unknown, ".."-climbing and badly escaped paths all
    // end at "/index.html", never at nothing.
    for (const auto& c : cases) {
        const Asset* asset = resolveAsset(embeddedAssets(), c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.asset) << c.request;
    }
}

// Here the table has no "/index.html". A known page still resolves, but an unknown path has no
// home page to fall back to, so the result is null.
TEST(AssetsTest, MissingHomePageFailsAsNotFound) {
    const Asset only[] = {{"/app.html", nullptr, 0, 0, {}}};
    AssetTable table{only};
    EXPECT_EQ(resolveAsset(table, "/app")->path, "/app.html");
    EXPECT_EQ(resolveAsset(table, "/elsewhere"), nullptr);
}

// The fixture folder holds exactly five files. Each must inflate to exactly its fixture bytes and
// be stored in fewer bytes than the original.
TEST(AssetsTest, EveryFileDecompressesToItsSource) {
    ASSERT_EQ(embeddedAssets().all().size(), 5u);
    for (const Asset& asset : embeddedAssets().all()) {
        std::optional<std::string> bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.path;
        EXPECT_EQ(*bytes, fixtureFile(std::string(asset.path))) << asset.path;
        EXPECT_LT(asset.size, asset.originalSize) << asset.path << " is stored compressed";
    }
}

// Both flipping every bit of the middle byte and cutting the data in half must make decompress
// return nothing rather than wrong bytes.
TEST(AssetsTest, DamagedBytesDoNotDecompress) {
    const Asset& app = *embeddedAssets().find("/app.html");
    std::vector<unsigned char> damaged(app.data, app.data + app.size);
    damaged[damaged.size() / 2] ^= 0xff;
    // The copy keeps the real asset's path and sizes, so only the data differs from one check to
    // the next.
    Asset copy = app;
    copy.data = damaged.data();
    EXPECT_FALSE(decompress(copy));
    copy.data = app.data;
    copy.size = app.size / 2; // truncated
    EXPECT_FALSE(decompress(copy));
}

TEST(AssetsTest, PagesListTheirInlineScriptHashesInOrder) {
    // Scripts with a src attribute are not inline and get no hash; the module script keeps its
    // surrounding white space, which the browser hashes too.
    const Asset& app = *embeddedAssets().find("/app.html");
    ASSERT_EQ(app.scriptHashes.size(), 2u);
    EXPECT_EQ(app.scriptHashes[0], sha256Source("console.log(\"fixture: hashed inline script ran\");"));
    EXPECT_EQ(app.scriptHashes[1],
              sha256Source("\n  console.log(\"fixture: second hashed inline script ran\");\n"));
    EXPECT_EQ(embeddedAssets().find("/index.html")->scriptHashes.size(), 1u);
    EXPECT_TRUE(embeddedAssets().find("/desktop-auth.html")->scriptHashes.empty());
    EXPECT_TRUE(embeddedAssets().find("/app.js")->scriptHashes.empty());
}

// Extensions match regardless of case (".JS"), and only the text after the last slash counts.
TEST(AssetsTest, MediaTypeFollowsTheExtension) {
    EXPECT_EQ(mediaTypeFor("/app.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mediaTypeFor("/assets/engine.wasm"), "application/wasm"); // required for streaming compile
    EXPECT_EQ(mediaTypeFor("/assets/index-3f2a.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mediaTypeFor("/fonts/inter.woff2"), "font/woff2");
    EXPECT_EQ(mediaTypeFor("/v1.2/LICENSE"), "application/octet-stream"); // a dot in a folder is no extension
}

} // namespace
} // namespace nubo::shell
