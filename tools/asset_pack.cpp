// Packs a built interface folder into the desktop shell's asset table: every file Brotli-compressed
// into one blob, plus a C++ source that indexes the blob and lists each HTML page's inline-script
// hashes for its content policy.
//
// Usage: nubo_asset_pack <input folder> <output .cpp> <output .bin> <symbol name>

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PackedFile {
    std::string path; // "/app.html"
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t originalSize = 0;
    std::vector<std::string> scriptHashes;
};

bool readFile(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return !in.bad();
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size() || at > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_tolower(text[at + i]) != g_ascii_tolower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::size_t findNoCase(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (startsWithNoCase(text, i, needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The browser hashes a script's text after the HTML parser has turned every CR LF and lone CR into LF,
// so the build must hash the same text or pages saved with Windows line ends would be blocked.
std::string normaliseNewlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string sha256Source(std::string_view script) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), script.size());
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + encoded + "'";
    g_free(encoded);
    return source;
}

// Reads the attributes of a start tag from just after its name; answers the position after '>' and
// whether a src attribute was present. Quoted values may hold '>'.
std::size_t scanStartTag(std::string_view html, std::size_t at, bool& hasSrc) {
    hasSrc = false;
    while (at < html.size()) {
        char c = html[at];
        if (c == '>') {
            return at + 1;
        }
        if (g_ascii_isspace(c) || c == '/') {
            ++at;
            continue;
        }
        std::size_t nameStart = at;
        while (at < html.size() && !g_ascii_isspace(html[at]) && html[at] != '=' && html[at] != '>' &&
               html[at] != '/') {
            ++at;
        }
        std::string_view name = html.substr(nameStart, at - nameStart);
        if (name.size() == 3 && startsWithNoCase(name, 0, "src")) {
            hasSrc = true;
        }
        while (at < html.size() && g_ascii_isspace(html[at])) {
            ++at;
        }
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && g_ascii_isspace(html[at])) {
                ++at;
            }
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                std::size_t close = html.find(html[at], at + 1);
                at = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (at < html.size() && !g_ascii_isspace(html[at]) && html[at] != '>') {
                    ++at;
                }
            }
        }
    }
    return html.size();
}

std::vector<std::string> inlineScriptHashes(std::string_view html) {
    std::vector<std::string> hashes;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        bool isScript = startsWithNoCase(html, at, "<script") && at + 7 < html.size() &&
                        (g_ascii_isspace(html[at + 7]) || html[at + 7] == '>' || html[at + 7] == '/');
        if (!isScript) {
            ++at;
            continue;
        }
        bool hasSrc = false;
        std::size_t bodyStart = scanStartTag(html, at + 7, hasSrc);
        std::size_t bodyEnd = findNoCase(html, bodyStart, "</script");
        if (bodyEnd == std::string_view::npos) {
            bodyEnd = html.size();
        }
        if (!hasSrc) {
            hashes.push_back(sha256Source(normaliseNewlines(html.substr(bodyStart, bodyEnd - bodyStart))));
        }
        at = bodyEnd;
    }
    return hashes;
}

std::string cppString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool isHtml(const std::string& path) {
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: nubo_asset_pack <input folder> <output .cpp> <output .bin> <symbol>\n";
        return 2;
    }
    const fs::path input = argv[1];
    const fs::path outCpp = argv[2];
    const fs::path outBin = argv[3];
    const std::string symbol = argv[4];

    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (error) {
        std::cerr << "nubo_asset_pack: cannot read " << input << ": " << error.message() << "\n";
        return 1;
    }

    std::vector<PackedFile> packed;
    std::string blob;
    GChecksum* contentDigest = g_checksum_new(G_CHECKSUM_SHA256);
    for (const fs::path& file : files) {
        std::string bytes;
        if (!readFile(file, bytes)) {
            std::cerr << "nubo_asset_pack: cannot read " << file << "\n";
            return 1;
        }
        PackedFile entry;
        entry.path = "/" + fs::relative(file, input).generic_string();
        entry.originalSize = bytes.size();
        std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
        std::size_t compressedSize = compressed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                   bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                   &compressedSize, compressed.data())) {
            std::cerr << "nubo_asset_pack: cannot compress " << file << "\n";
            return 1;
        }
        entry.offset = blob.size();
        entry.size = compressedSize;
        blob.append(reinterpret_cast<const char*>(compressed.data()), compressedSize);
        if (isHtml(entry.path)) {
            entry.scriptHashes = inlineScriptHashes(bytes);
        }
        g_checksum_update(contentDigest, reinterpret_cast<const guchar*>(entry.path.data()),
                          entry.path.size());
        g_checksum_update(contentDigest, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        packed.push_back(std::move(entry));
    }
    std::sort(packed.begin(), packed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

    std::ofstream bin(outBin, std::ios::binary | std::ios::trunc);
    bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    // An empty .incbin would leave the symbol without storage of its own.
    if (blob.empty()) {
        bin.put('\0');
    }
    if (!bin) {
        std::cerr << "nubo_asset_pack: cannot write " << outBin << "\n";
        return 1;
    }
    bin.close();

    // The blob is named inside an assembler string inside a C++ string; rather than escape twice, refuse
    // the characters that would need it (build folders do not use them).
    const std::string blobPath = fs::absolute(outBin).generic_string();
    if (blobPath.find_first_of("\"\\\n") != std::string::npos) {
        std::cerr << "nubo_asset_pack: unsupported character in " << blobPath << "\n";
        return 1;
    }
    std::ostringstream cpp;
    // The digest changes with any asset, so the table's object file is rebuilt with its blob.
    cpp << "// Generated by nubo_asset_pack from " << input.generic_string() << "; do not edit.\n"
        << "// Content digest: " << g_checksum_get_string(contentDigest) << "\n"
        << "#include \"assets.h\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.global " << symbol << "\\n"
        << symbol << ":\\n.incbin \\\"" << blobPath << "\\\"\\n.previous\\n\");\n"
        << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
        << "namespace {\n";
    g_checksum_free(contentDigest);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (packed[i].scriptHashes.empty()) {
            continue;
        }
        cpp << "constexpr std::string_view HASHES_" << i << "[] = {";
        for (const std::string& hash : packed[i].scriptHashes) {
            cpp << cppString(hash) << ", ";
        }
        cpp << "};\n";
    }
    cpp << "const nubo::shell::Asset ASSETS[] = {\n";
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const PackedFile& entry = packed[i];
        cpp << "    {" << cppString(entry.path) << ", " << symbol << " + " << entry.offset << ", "
            << entry.size << ", " << entry.originalSize << ", ";
        if (entry.scriptHashes.empty()) {
            cpp << "{}";
        } else {
            cpp << "HASHES_" << i;
        }
        cpp << "},\n";
    }
    if (packed.empty()) {
        cpp << "    {\"\", nullptr, 0, 0, {}},\n";
    }
    cpp << "};\n} // namespace\n\n"
        << "const nubo::shell::AssetTable& nubo::shell::embeddedAssets() {\n"
        << "    static const AssetTable table{std::span<const Asset>(ASSETS, " << packed.size() << ")};\n"
        << "    return table;\n}\n";

    std::ofstream out(outCpp, std::ios::trunc);
    out << cpp.str();
    if (!out) {
        std::cerr << "nubo_asset_pack: cannot write " << outCpp << "\n";
        return 1;
    }
    std::cout << "nubo_asset_pack: " << packed.size() << " assets, " << blob.size() << " compressed bytes\n";
    return 0;
}
