#pragma once

// What one launch of nubo was asked to do: where the collaboration server lives, whether to load the
// interface's development server, and the deep links it was opened with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::shell {

inline constexpr std::string_view DEFAULT_SERVER_URL = "http://127.0.0.1:8787";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:3000";
/// The scheme that the system routes to nubo ("nubo://auth?token=…").
inline constexpr std::string_view DEEP_LINK_SCHEME = "nubo";

/// An http or https origin, split so the content policy can name its WebSocket twin.
struct Origin {
    std::string scheme; ///< "http" or "https"
    std::string host;   ///< host, with ":port" when one was given
    std::string text() const { return scheme + "://" + host; }
    /// The WebSocket origin that goes with it ("ws" for "http", "wss" for "https").
    std::string webSocketText() const { return (scheme == "https" ? "wss://" : "ws://") + host; }
};

/// Reads an http(s) URL down to its origin. Anything else (other schemes, user names, characters that
/// could reshape the content policy) is refused, since the value ends up inside a security header.
std::optional<Origin> parseOrigin(std::string_view url);

struct Settings {
    Origin server;    ///< --server, else NUBO_SERVER, else the default
    Origin webOrigin; ///< --web-origin, else NUBO_WEB_ORIGIN, else the server
    bool dev = false; ///< --dev: load the development server instead of the embedded assets
    /// Whether the server was chosen (--server or NUBO_SERVER); without a choice the app looks for a local
    /// server and starts its own when none answers.
    bool serverChosen = false;
    bool webOriginChosen = false;
    /// The name the app signs in with on a server of this machine (local sign-in), made from the
    /// account's user name; empty when the server is elsewhere.
    std::string localLogin;
    /// Where a running local server is looked for (NUBO_LOCAL_PORT, else 8787).
    std::uint16_t localPort = 8787;
    std::vector<std::string> deepLinks; ///< "nubo:" URLs among the arguments, in order
};

struct SettingsResult {
    std::optional<Settings> settings;
    std::string error;
};

/// `getEnv` answers an environment variable or nothing.
SettingsResult parseSettings(const std::vector<std::string>& args,
                             std::optional<std::string> (*getEnv)(const char*));

/// Whether the origin's host is this machine (127.0.0.0/8, ::1 or localhost).
bool isLoopback(const Origin& origin);

/// A user name turned into a login the server accepts: letters, digits and single hyphens, at most 39,
/// neither starting nor ending with a hyphen; "me" when nothing of it is left.
std::string loginFromUserName(std::string_view userName);

/// What a launch asks for: a run, or only a text on standard output.
enum class LaunchRequest { Run, Help, Version };

/// `--help` (`-h`) or `--version` among the arguments; they answer before anything else is read, so they
/// work without a display and whatever the environment holds.
LaunchRequest launchRequestOf(const std::vector<std::string>& args);

/// The text `nubo --help` prints.
std::string helpText();

/// The "nubo:" URLs among command-line arguments (a second launch hands its arguments over).
std::vector<std::string> deepLinksIn(const std::vector<std::string>& args);

} // namespace nubo::shell
