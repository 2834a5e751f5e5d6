/*
 * Turns the settings JSON into a UserSettings and back, and keeps one copy of it in a file named
 * settings.json inside the given folder. The constructor reads the whole file once and parses it,
 * so what the file lacks or gets wrong stays at its default. update replaces the in-memory values
 * first, then writes them through a temporary file that is renamed over the real one.
 */
#include "user_settings.h"

#include "base/json.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace nubo::shell {

namespace {

// Anything beyond this is a damaged file, not a place on any desktop.
constexpr double COORDINATE_LIMIT = 1 << 20;

// Answers nothing for a missing, non-numeric, infinite or NaN value, or one above 2^20 in
// magnitude, which also keeps the cast within int range; a fraction is truncated toward zero, so
// 12.9 becomes 12 and -3.5 becomes -3.
std::optional<int> coordinate(const Json& object, std::string_view key) {
    const Json* value = object.find(key);
    if (!value || !value->isNumber() || !std::isfinite(value->asNumber()) ||
        std::abs(value->asNumber()) > COORDINATE_LIMIT) {
        return std::nullopt;
    }
    return static_cast<int>(value->asNumber());
}

} // namespace

UserSettings parseUserSettings(std::string_view text) {
    UserSettings settings;
    JsonParseResult parsed = parseJson(text);
    if (!parsed || !parsed.value->isObject()) {
        return settings;
    }
    if (const Json* window = parsed.value->find("window"); window && window->isObject()) {
        std::optional<int> x = coordinate(*window, "x");
        std::optional<int> y = coordinate(*window, "y");
        std::optional<int> width = coordinate(*window, "width");
        std::optional<int> height = coordinate(*window, "height");
        // All four must read and the size must be positive, or the whole window entry is dropped;
        // negative x or y is allowed, since a monitor may lie left of or above the primary.
        if (x && y && width && height && *width > 0 && *height > 0) {
            settings.window = WindowGeometry{*x, *y, *width, *height};
        }
    }
    if (const Json* shortcut = parsed.value->find("globalShortcut"); shortcut && shortcut->isString()) {
        settings.globalShortcut = shortcut->asString();
    }
    return settings;
}

std::string userSettingsText(const UserSettings& settings) {
    Json root = Json::object();
    if (settings.window) {
        Json window = Json::object();
        window.set("x", settings.window->x);
        window.set("y", settings.window->y);
        window.set("width", settings.window->width);
        window.set("height", settings.window->height);
        root.set("window", window);
    }
    // An empty shortcut is left out of the file, and a file without the key parses back to the
    // empty default.
    if (!settings.globalShortcut.empty()) {
        root.set("globalShortcut", settings.globalShortcut);
    }
    return root.dump() + "\n";
}

UserSettingsFile::UserSettingsFile(const std::filesystem::path& folder) : file_(folder / "settings.json") {
    // A missing file gives empty text, which goes to parseUserSettings like any other.
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    values_ = parseUserSettings(text.str());
}

Outcome UserSettingsFile::update(const UserSettings& values) {
    // Assigned before any writing, so values() returns the new settings even when this returns a
    // failure.
    values_ = values;
    std::error_code error;
    // Errors here are not reported; a folder that cannot be made shows up as the write below
    // failing.
    std::filesystem::create_directories(file_.parent_path(), error);
    // Written beside and renamed over, so a crash mid-write never leaves half a file.
    std::filesystem::path temporary = file_;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << userSettingsText(values_);
        // flush fails for a stream that could not open or write; the real file is then untouched.
        if (!out.flush()) {
            return Outcome::failed("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        return Outcome::failed("cannot write " + file_.string() + ": " + error.message());
    }
    return Outcome::ok();
}

} // namespace nubo::shell
