#pragma once

// The server's settings: each comes from a command-line option or, failing that, from its NUBO_…
// environment variable, or else from the embedded default.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::server {

struct Settings {
    /// Folder holding the database and the signing key; created if missing.
    std::string dataDir;
    /// A postgresql:// address to run on instead of SQLite in the data folder. It may hold the password,
    /// so it is never shown as it stands: pg::redactUrl first.
    std::string databaseUrl;
    /// From a file only, so that it need not show in a process list; never logged.
    std::string databasePassword;
    std::string host = "127.0.0.1";
    /// 0 asks the system for a free port; the address printed at start names the real one.
    std::uint16_t port = 8787;
    /// Built interface to serve to browsers; empty serves none.
    std::string webDir;
    /// Origins allowed to call the API and open rooms from a page, beside the server's own.
    std::vector<std::string> origins;
    /// Threads of the HTTP I/O loop, and the number of room connection lanes (one thread each).
    int threads = 2;
    /// Set once a GitHub app is configured; local sign-in is offered only while it is empty.
    std::string githubClientId;
    /// From the environment or a file only, so that it never shows in a process list; never logged.
    std::string githubClientSecret;
    std::string githubAuthorizeUrl = "https://github.com/login/oauth/authorize";
    std::string githubTokenUrl = "https://github.com/login/oauth/access_token";
    std::string githubApiUrl = "https://api.github.com";
    /// The address browsers reach this server at (GitHub's callback is built from it); empty means the
    /// address it listens on.
    std::string publicUrl;
    /// The remote flags this server defines, by name; flags left out keep the page's defaults.
    std::vector<std::pair<std::string, bool>> flags;
    /// Usage events are written to the data folder only when this is on.
    bool usageEvents = false;
    /// The largest file an import accepts.
    std::size_t importLimitBytes = 10 * 1024 * 1024;
    /// How long a bucket's change sets (and a deleted bucket) are kept for history and restore.
    int historyRetentionDays = 30;
    /// At most this many of a bucket's newest change sets are kept; 0 for no limit but the days.
    std::int64_t historyMaxChanges = 0;
};

/// The outcome of reading the settings: settings to run with, a text to print and exit 0 (help), or an
/// error to print and exit non-zero.
struct SettingsResult {
    std::optional<Settings> settings;
    std::string help;
    std::string error;
};

/// Reads the command line first, then the environment, then the defaults.
[[nodiscard]] SettingsResult readSettings(int argc, const char* const* argv);

/// The text printed by --help.
std::string settingsHelp();

/// The data folder of the embedded default: $XDG_DATA_HOME/nubo, else ~/.local/share/nubo.
std::string defaultDataDir();

/// True when `host` names a loopback address (127.0.0.0/8, ::1 or "localhost").
bool isLoopbackHost(const std::string& host);

/// The local sign-in of one machine is on while no GitHub app is configured.
inline bool localSignInEnabled(const Settings& settings) {
    return settings.githubClientId.empty();
}

} // namespace nubo::server

namespace nubo::server {

/// The origin of the pages the desktop app serves from its own scheme; allowed by default.
inline constexpr const char* DESKTOP_ORIGIN = "nubo://app";

} // namespace nubo::server
