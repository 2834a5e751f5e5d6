/*
 * Turns the command line and environment into the shell's settings. parseSettings lets --server
 * and --web-origin override NUBO_SERVER and NUBO_WEB_ORIGIN, checks NUBO_LOCAL_PORT, and reduces
 * each address to a lowercased http or https origin through parseOrigin. deepLinksIn collects
 * arguments that carry the deep-link scheme, and launchRequestOf spots --help and --version.
 * launchRequestOf and parseSettings both skip args[0] as the program name.
 */
#include "settings.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace nubo::shell {

namespace {

bool isHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Only the text side is lowercased, so the prefix must already be lowercase to match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) == prefix;
}

} // namespace

std::optional<Origin> parseOrigin(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = asciiLower(url.substr(0, colon));
    if (origin.scheme != "http" && origin.scheme != "https") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 3);
    // The authority ends at the first '/', '?' or '#'. An "@" from user info is not a host
    // character, so such URLs are rejected below.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed literal may hold only hex digits, colons and dots, and keeps its brackets in the
    // host: "[::1]:8080" gives host "[::1]" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        for (char c : authority.substr(1, close - 1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return std::nullopt;
            }
        }
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
            hasPort = true;
        }
    } else {
        // The last colon splits off the port. Any colon left in the host then fails the character
        // check.
        std::size_t portColon = authority.rfind(':');
        if (portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
            hasPort = true;
        }
        if (host.empty()) {
            return std::nullopt;
        }
        for (char c : host) {
            if (!isHostChar(c)) {
                return std::nullopt;
            }
        }
    }
    // A port must be one to five digits. A trailing colon with nothing after it is rejected.
    if (hasPort && (port.empty() || port.size() > 5)) {
        return std::nullopt;
    }
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    // Origin.host carries "host:port" when a port was written. No default port is filled in.
    origin.host = asciiLower(host);
    if (!port.empty()) {
        origin.host += ":" + std::string(port);
    }
    return origin;
}

std::vector<std::string> deepLinksIn(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    std::string prefix = std::string(DEEP_LINK_SCHEME) + ":";
    for (const std::string& arg : args) {
        if (startsWithNoCase(arg, prefix)) {
            links.push_back(arg);
        }
    }
    return links;
}

bool isLoopback(const Origin& origin) {
    std::string_view host = origin.host;
    if (host.starts_with("[")) {
        return host.substr(0, host.find(']') + 1) == "[::1]";
    }
    host = host.substr(0, host.find(':'));
    bool numeric = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
    return host == "localhost" || (host.starts_with("127.") && numeric);
}

std::string loginFromUserName(std::string_view userName) {
    std::string login;
    // Each run of non-alphanumeric characters becomes one hyphen, and leading ones are dropped.
    // "Ann Lee!" becomes "Ann-Lee-", is cut to 39 characters, and loses its trailing hyphen to
    // give "Ann-Lee". Empty input gives "me".
    for (char c : userName) {
        bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (letter) {
            login += c;
        } else if (!login.empty() && login.back() != '-') {
            login += '-';
        }
    }
    if (login.size() > 39) {
        login.resize(39);
    }
    while (!login.empty() && login.back() == '-') {
        login.pop_back();
    }
    return login.empty() ? "me" : login;
}

LaunchRequest launchRequestOf(const std::vector<std::string>& args) {
    // The first help or version flag wins wherever it appears after the program name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return LaunchRequest::Help;
        }
        if (args[i] == "--version") {
            return LaunchRequest::Version;
        }
    }
    return LaunchRequest::Run;
}

std::string helpText() {
    return "Usage: nubo [options] [nubo://…]\n"
           "\n"
           "The nubo desktop app: a keyboard-first task outliner that lives in the tray. A second launch\n"
           "shows the running app's window, or hands it the nubo:// link it was given.\n"
           "\n"
           "  --server URL       the collaboration server [NUBO_SERVER]; without one, nubo uses the\n"
           "                     server answering on 127.0.0.1 port NUBO_LOCAL_PORT (default 8787),\n"
           "                     else starts its own nubo-server on a free loopback port\n"
           "  --web-origin URL   the web origin that serves the sign-in hand-off page (default: the\n"
           "                     server) [NUBO_WEB_ORIGIN]\n"
           "  --dev              load the interface's development server, http://localhost:3000\n"
           "  --help             show this text\n"
           "  --version          show the version\n";
}

SettingsResult parseSettings(const std::vector<std::string>& args,
                             std::optional<std::string> (*getEnv)(const char*)) {
    // The environment is read first so that flags met in the loop replace it.
    std::optional<std::string> serverText = getEnv("NUBO_SERVER");
    std::optional<std::string> webOriginText = getEnv("NUBO_WEB_ORIGIN");
    Settings settings;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto valueOf = [&](std::string_view name) -> std::optional<std::string> {
            // Accepts "--server URL", consuming the next argument by advancing i, or
            // "--server=URL". A bare flag at the end falls through to the "needs a URL" error.
            if (arg == name && i + 1 < args.size()) {
                return args[++i];
            }
            if (arg.starts_with(std::string(name) + "=")) {
                return arg.substr(name.size() + 1);
            }
            return std::nullopt;
        };
        if (arg == "--dev") {
            settings.dev = true;
        } else if (auto server = valueOf("--server")) {
            serverText = server;
        } else if (auto web = valueOf("--web-origin")) {
            webOriginText = web;
        } else if (arg == "--server" || arg == "--web-origin") {
            return {std::nullopt, arg + " needs a URL"};
        } else if (arg.starts_with("--")) {
            return {std::nullopt, "unknown option " + arg};
        }
    }
    // Recorded before any default is applied, so these tell whether a flag or the environment
    // supplied the address.
    settings.serverChosen = serverText.has_value();
    settings.webOriginChosen = webOriginText.has_value();
    if (std::optional<std::string> localPort = getEnv("NUBO_LOCAL_PORT")) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(localPort->data(), localPort->data() + localPort->size(), port);
        // from_chars must consume the whole text, so "8787x", "0" and values above 65535 are all
        // refused.
        if (ec != std::errc() || end != localPort->data() + localPort->size() || port == 0 || port > 65535) {
            return {std::nullopt, "NUBO_LOCAL_PORT must be a port number: " + *localPort};
        }
        settings.localPort = static_cast<std::uint16_t>(port);
    }
    // Without a flag or environment value, the built-in default server URL is parsed.
    std::optional<Origin> server = parseOrigin(serverText.value_or(std::string(DEFAULT_SERVER_URL)));
    if (!server) {
        return {std::nullopt, "the server address must be an http or https URL: " + *serverText};
    }
    settings.server = *server;
    if (webOriginText) {
        std::optional<Origin> web = parseOrigin(*webOriginText);
        if (!web) {
            return {std::nullopt, "the web origin must be an http or https URL: " + *webOriginText};
        }
        settings.webOrigin = *web;
    } else {
        // With no web origin given, the sign-in hand-off uses the server's origin.
        settings.webOrigin = settings.server;
    }
    // Deep links are looked for only after the program name; the empty check keeps begin()+1
    // inside an empty vector.
    settings.deepLinks =
        deepLinksIn(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    return {settings, {}};
}

} // namespace nubo::shell
