/*
 * Builds the freedesktop autostart entry that launches the given executable, and writes, removes
 * or detects it under the config folder. execArgument quotes one path for the Exec key,
 * autostartEntry places that into the entry text, and setStartAtLogin writes the text to a ".new"
 * file beside the target before renaming it over autostartFile. startsAtLogin only checks that a
 * regular file exists there, not what it holds.
 */
#include "linux/xdg_autostart.h"

#include <fstream>

namespace nubo::shell {

std::optional<std::string> execArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Any control character rejects the whole argument rather than being dropped, so the entry
        // never launches a different path than the one given.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
        // Inside double quotes these four keep their meaning unless escaped with a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The Exec value is itself a string value, whose own escape rule reads "\\" as one backslash, and
    // "%" starts a field code: both are doubled after the quoting above.
    std::string value;
    // Worked example: a"b%c is first quoted as "a\"b%c", then doubling gives "a\\"b%%c", which the
    // launcher reads back to a"b%c.
    for (char c : quoted) {
        if (c == '\\' || c == '%') {
            value += c;
        }
        value += c;
    }
    return value;
}

std::optional<std::string> autostartEntry(std::string_view executable) {
    std::optional<std::string> exec = execArgument(executable);
    if (!exec) {
        return std::nullopt;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=nubo\n"
           "Comment=Keyboard-first task outliner, in the tray from login on\n"
           "Exec=" +
           *exec +
           "\n"
           "Icon=app.nubo.Nubo\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path autostartFile(const std::filesystem::path& configFolder) {
    return configFolder / "autostart" / "nubo.desktop";
}

bool startsAtLogin(const std::filesystem::path& configFolder) {
    std::error_code error;
    return std::filesystem::is_regular_file(autostartFile(configFolder), error);
}

Outcome setStartAtLogin(const std::filesystem::path& configFolder, bool enabled,
                        std::string_view executable) {
    std::filesystem::path file = autostartFile(configFolder);
    std::error_code error;
    if (!enabled) {
        // A missing file is not an error for remove, so turning the setting off when it is already
        // off still succeeds.
        std::filesystem::remove(file, error);
        return error ? Outcome::failed("cannot remove " + file.string() + ": " + error.message())
                     : Outcome::ok();
    }
    std::optional<std::string> entry = autostartEntry(executable);
    if (!entry) {
        return Outcome::failed("the path of nubo cannot be written into an autostart entry");
    }
    std::filesystem::create_directories(file.parent_path(), error);
    std::filesystem::path temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << *entry;
        // Checking the flush catches a failed write before the stream closes, so a partial entry
        // is never renamed into place.
        if (!out.flush()) {
            return Outcome::failed("cannot write " + temporary.string());
        }
    }
    // The old entry stays in place until the complete new one replaces it in a single rename.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        return Outcome::failed("cannot write " + file.string() + ": " + error.message());
    }
    return Outcome::ok();
}

} // namespace nubo::shell
