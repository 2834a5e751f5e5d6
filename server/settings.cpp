/*
 * Builds Settings from environment variables and command-line arguments through one table of
 * options. Each option pairs a flag name, an environment variable and help text with an apply
 * function that parses the text into Settings or returns an error. readSettings applies every set
 * variable in table order, then each argument, so a flag overrides its variable. The first error
 * ends reading and comes back prefixed with the variable or flag that caused it. settingsHelp
 * renders the same table, and the GitHub client secret may also come straight from an environment
 * variable when no file supplied it.
 */
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>

namespace nubo::server {

namespace {

// The same apply function serves both the environment and the command line; it returns an empty
// string on success.
struct Option {
    std::string_view name;                                           // --name
    std::string_view env;                                            // NUBO_…
    std::string_view meta;                                           // shown in the help
    std::string_view summary;                                        // one line of help
    std::function<std::string(Settings&, const std::string&)> apply; // an error text, or empty
};

std::string parsePort(Settings& settings, const std::string& value) {
    unsigned port = 0;
    // from_chars must consume the whole text: "80x" fails the end check, "-1" and "+80" fail in
    // from_chars itself, and values too large for unsigned set ec while smaller ones above 65535
    // fail the range check.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return "port must be a number from 0 to 65535, not \"" + value + "\"";
    }
    settings.port = static_cast<std::uint16_t>(port);
    return {};
}

std::string parseThreads(Settings& settings, const std::string& value) {
    int threads = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
    // The same whole-text rule as the port, with the range 1..256.
    if (ec != std::errc() || end != value.data() + value.size() || threads < 1 || threads > 256) {
        return "threads must be a number from 1 to 256, not \"" + value + "\"";
    }
    settings.threads = threads;
    return {};
}

std::string parseImportLimit(Settings& settings, const std::string& value) {
    std::size_t mebibytes = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mebibytes);
    // The range is checked before multiplying, so the byte count cannot overflow; e.g. 10 gives
    // 10485760 bytes.
    if (ec != std::errc() || end != value.data() + value.size() || mebibytes < 1 || mebibytes > 1024) {
        return "import-limit must be a number of MiB from 1 to 1024, not \"" + value + "\"";
    }
    settings.importLimitBytes = mebibytes * 1024 * 1024;
    return {};
}

std::string parseRetention(Settings& settings, const std::string& value) {
    int days = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
    // 0 passes the range check; the help text describes it as keeping none.
    if (ec != std::errc() || end != value.data() + value.size() || days < 0 || days > 3650) {
        return "history-days must be a number of days from 0 (keep none) to 3650, not \"" + value + "\"";
    }
    settings.historyRetentionDays = days;
    return {};
}

std::string parseMaxChanges(Settings& settings, const std::string& value) {
    std::int64_t count = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    // Only negatives and non-numbers are refused; 0 is stored as is and, per the help text, means
    // no limit.
    if (ec != std::errc() || end != value.data() + value.size() || count < 0) {
        return "history-max-changes must be a whole number, 0 for no limit, not \"" + value + "\"";
    }
    settings.historyMaxChanges = count;
    return {};
}

std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // Looping while start <= size reads a last item with no comma after it; after that item start
    // becomes size+1 and the loop ends. E.g. "a/, ,b" gives a and b: leading spaces and trailing
    // spaces or slashes are trimmed, and blank items are dropped.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            comma = value.size();
        }
        std::string item = value.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') {
            item.erase(item.begin());
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '/')) {
            item.pop_back();
        }
        if (!item.empty()) {
            items.push_back(item);
        }
        start = comma + 1;
    }
    return items;
}

std::string parseUrl(std::string& target, const std::string& value) {
    if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        return "must be an http:// or https:// address, not \"" + value + "\"";
    }
    target = value;
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    return {};
}

/// The first line of the file at `path`, without trailing blanks, into `into`; or what is wrong, naming
/// `what` the file should hold and never its content.
std::string readSecretLine(const std::string& path, const char* what, std::string& into) {
    std::ifstream file(path);
    std::string secret;
    // getline stops at the first newline, so later lines are ignored; trailing carriage returns
    // and spaces are trimmed next, but leading spaces are kept.
    if (!file || !std::getline(file, secret)) {
        return std::string("cannot read the ") + what + " from " + path;
    }
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) {
        secret.pop_back();
    }
    // A file whose first line is blank counts as holding nothing, even if later lines have text.
    if (secret.empty()) {
        return path + " holds no " + what;
    }
    into = secret;
    return {};
}

std::string readSecretFile(Settings& settings, const std::string& path) {
    return readSecretLine(path, "client secret", settings.githubClientSecret);
}

// Neither error below repeats the value: an address may hold the password.
std::string parseDatabaseUrl(Settings& settings, const std::string& value) {
    // Only the scheme is checked; the rest of the address is stored unparsed.
    if (value.rfind("postgresql://", 0) != 0 && value.rfind("postgres://", 0) != 0) {
        return "must be a postgresql://USER@HOST[:PORT]/DATABASE address";
    }
    settings.databaseUrl = value;
    return {};
}

std::string readDatabasePassword(Settings& settings, const std::string& path) {
    return readSecretLine(path, "database password", settings.databasePassword);
}

constexpr std::string_view FLAG_NAMES[] = {"disableSmallScreenSizes", "dueDateEnabled", "mentionEnabled"};

std::string parseFlags(Settings& settings, const std::string& value) {
    // Clearing first means a command-line --flags replaces the list set from the environment
    // instead of adding to it.
    settings.flags.clear();
    for (const auto& item : splitList(value)) {
        auto eq = item.find('=');
        std::string name = item.substr(0, eq);
        // An item with no '=' gets an empty setting and then fails the true/false check.
        std::string setting = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (std::find(std::begin(FLAG_NAMES), std::end(FLAG_NAMES), name) == std::end(FLAG_NAMES)) {
            return "unknown flag \"" + name +
                   "\" (known: disableSmallScreenSizes, dueDateEnabled, mentionEnabled)";
        }
        if (setting != "true" && setting != "false") {
            return "flag " + name + " must be =true or =false";
        }
        // A flag named twice keeps its last value, moved to the end of the list.
        std::erase_if(settings.flags, [&name](const auto& flag) { return flag.first == name; });
        settings.flags.emplace_back(name, setting == "true");
    }
    return {};
}

const std::vector<Option>& options() {
    static const std::vector<Option> all = {
        {"data", "NUBO_DATA", "DIR", "folder for the database and signing key (default: $XDG_DATA_HOME/nubo)",
         [](Settings& s, const std::string& v) {
             // Only a command-line value can be empty here, because readSettings skips empty
             // environment variables.
             if (v.empty()) {
                 return std::string("data folder must not be empty");
             }
             s.dataDir = v;
             return std::string();
         }},
        {"database", "NUBO_DATABASE_URL", "URL",
         "PostgreSQL to run on, postgresql://USER@HOST[:PORT]/DATABASE; any number of servers may share one "
         "(default: SQLite in the data folder)",
         parseDatabaseUrl},
        {"database-password-file", "NUBO_DATABASE_PASSWORD_FILE", "FILE",
         "file holding the database password, so it need not be in the address", readDatabasePassword},
        {"host", "NUBO_HOST", "ADDR", "address to listen on (default: 127.0.0.1)",
         [](Settings& s, const std::string& v) {
             if (v.empty()) {
                 return std::string("host must not be empty");
             }
             s.host = v;
             return std::string();
         }},
        {"port", "NUBO_PORT", "N", "port to listen on; 0 picks a free one (default: 8787)", parsePort},
        {"web", "NUBO_WEB", "DIR", "serve the built interface from this folder",
         [](Settings& s, const std::string& v) {
             // Unlike data and host, an empty web folder is accepted.
             s.webDir = v;
             return std::string();
         }},
        {"origins", "NUBO_ORIGINS", "LIST",
         "comma-separated origins allowed to call the API and open rooms, beside the server's own and "
         "the desktop app's",
         [](Settings& s, const std::string& v) {
             s.origins = splitList(v);
             return std::string();
         }},
        {"threads", "NUBO_THREADS", "N",
         "I/O threads for HTTP, and as many for room connections (default: 2)", parseThreads},
        {"github-client-id", "NUBO_GITHUB_CLIENT_ID", "ID",
         "GitHub app client id; when set, local sign-in is off",
         [](Settings& s, const std::string& v) {
             s.githubClientId = v;
             return std::string();
         }},
        {"github-client-secret-file", "NUBO_GITHUB_CLIENT_SECRET_FILE", "FILE",
         "file holding the GitHub app's client secret (or set NUBO_GITHUB_CLIENT_SECRET)", readSecretFile},
        {"github-authorize-url", "NUBO_GITHUB_AUTHORIZE_URL", "URL", "GitHub's authorize address",
         [](Settings& s, const std::string& v) { return parseUrl(s.githubAuthorizeUrl, v); }},
        {"github-token-url", "NUBO_GITHUB_TOKEN_URL", "URL", "GitHub's access-token address",
         [](Settings& s, const std::string& v) { return parseUrl(s.githubTokenUrl, v); }},
        {"github-api-url", "NUBO_GITHUB_API_URL", "URL", "GitHub's API address",
         [](Settings& s, const std::string& v) { return parseUrl(s.githubApiUrl, v); }},
        {"public-url", "NUBO_PUBLIC_URL", "URL",
         "address browsers reach this server at, for GitHub's callback (default: the listening address)",
         [](Settings& s, const std::string& v) { return parseUrl(s.publicUrl, v); }},
        {"flags", "NUBO_FLAGS", "LIST",
         "remote flags to define, e.g. dueDateEnabled=false,mentionEnabled=true (default: none)", parseFlags},
        {"usage-events", "NUBO_USAGE_EVENTS", "on|off",
         "write usage events (uid and event only) to the data folder (default: off)",
         [](Settings& s, const std::string& v) {
             // Only the exact lowercase words are accepted.
             if (v != "on" && v != "off") {
                 return std::string("usage-events must be on or off");
             }
             s.usageEvents = v == "on";
             return std::string();
         }},
        {"import-limit", "NUBO_IMPORT_LIMIT", "MIB", "largest file an import accepts, in MiB (default: 10)",
         parseImportLimit},
        {"history-days", "NUBO_HISTORY_DAYS", "DAYS",
         "days a bucket's changes and a deleted bucket are kept for restore; 0 keeps none (default: 30)",
         parseRetention},
        {"history-max-changes", "NUBO_HISTORY_MAX_CHANGES", "N",
         "most change sets kept per bucket, the oldest dropped first; 0 for no limit (default: 0)",
         parseMaxChanges},
    };
    return all;
}

} // namespace

std::string defaultDataDir() {
    // Empty variables count as unset, falling back to HOME and then to a folder relative to the
    // working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/nubo";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/share/nubo";
    }
    return "nubo-data";
}

bool isLoopbackHost(const std::string& host) {
    // A prefix test: any address starting with 127. counts, and the IPv6 loopback is accepted with
    // or without brackets.
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string settingsHelp() {
    std::string text = "Usage: nubo-server [options]\n\n"
                       "The nubo collaboration server. Every option can also be set through the "
                       "environment variable shown;\nthe command line wins.\n\n";
    for (const auto& option : options()) {
        std::string left = "  --" + std::string(option.name) + " " + std::string(option.meta);
        // Pads the flag column to 28 characters, or to two spaces past a longer flag, so the
        // summaries line up.
        left.resize(std::max<std::size_t>(left.size() + 2, 28), ' ');
        text += left + std::string(option.summary) + " [" + std::string(option.env) + "]\n";
    }
    text += "  --list-support-requests   print the stored support requests as JSON lines and exit\n";
    text += "  --help                    show this text\n";
    text += "  --version                 show the version\n";
    return text;
}

SettingsResult readSettings(int argc, const char* const* argv) {
    Settings settings;
    // The default is set before any source is read, so NUBO_DATA or --data replaces it.
    settings.dataDir = defaultDataDir();
    SettingsResult result;

    // The environment first, so that the command line can override it.
    for (const auto& option : options()) {
        // Variables that are set but empty are skipped, so they do not trip the non-empty checks.
        if (const char* value = std::getenv(std::string(option.env).c_str()); value && *value) {
            if (auto error = option.apply(settings, value); !error.empty()) {
                result.error = std::string(option.env) + ": " + error;
                return result;
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Because the environment is applied first, a bad variable is reported even when --help is
        // given.
        if (arg == "--help" || arg == "-h") {
            result.help = settingsHelp();
            return result;
        }
        if (arg.substr(0, 2) != "--") {
            result.error = "unexpected argument \"" + std::string(arg) + "\" (see --help)";
            return result;
        }
        arg.remove_prefix(2);
        std::string value;
        bool hasValue = false;
        // Both --name=value and --name value are accepted; with '=', the value may be empty.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const Option* found = nullptr;
        for (const auto& option : options()) {
            if (option.name == arg) {
                found = &option;
            }
        }
        if (!found) {
            result.error = "unknown option --" + std::string(arg) + " (see --help)";
            return result;
        }
        if (!hasValue) {
            // Without '=', the next argument is taken as the value whatever it is, even one
            // starting with --.
            if (i + 1 >= argc) {
                result.error = "--" + std::string(arg) + " needs a value";
                return result;
            }
            value = argv[++i];
        }
        if (auto error = found->apply(settings, value); !error.empty()) {
            result.error = "--" + std::string(arg) + ": " + error;
            return result;
        }
    }
    // The secret itself is read from the environment only: a command line is visible to every user.
    if (settings.githubClientSecret.empty()) {
        if (const char* secret = std::getenv("NUBO_GITHUB_CLIENT_SECRET"); secret && *secret) {
            settings.githubClientSecret = secret;
        }
    }
    result.settings = std::move(settings);
    return result;
}

} // namespace nubo::server
