#pragma once

// The few things nubo asks of the desktop it runs on. Everything above this interface is portable;
// each platform has one implementation file chosen by the build (platform_linux.cpp here).

#include "base/json.h"
#include "window_placement.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::shell {

/// A top-level window. Requests are fire-and-forget: the window system may refuse or delay them, and
/// callers go on regardless.
class Window {
public:
    virtual ~Window() = default;
    virtual bool isVisible() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isFullscreen() const = 0;
    virtual std::string title() const = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    /// Gives the window keyboard focus, which also raises it.
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void setFullscreen(bool fullscreen) = 0;
};

/// The outcome of an operation that can fail with a message for the log or the page.
struct [[nodiscard]] Outcome {
    std::string error; ///< empty on success
    explicit operator bool() const { return error.empty(); }
    static Outcome ok() { return {}; }
    static Outcome failed(std::string message) { return {std::move(message)}; }
};

/// Where a page call came from; the bridge answers only the shell's own pages.
enum class PageOrigin { Own, Foreign };

/// How the platform reaches back into the shell. Every callback runs on the main thread.
struct ShellEvents {
    /// The event loop is ready for the first launch: create the window, then the setup step. A failed
    /// status aborts start-up.
    std::function<Outcome()> ready;
    /// A later launch of the executable, with its arguments (the "reopen" event).
    std::function<void(const std::vector<std::string>& args)> relaunched;
    std::function<void()> closeRequested;
    /// An item of one of the shell's menus, by id.
    std::function<void(std::string_view id)> menuItem;
    /// Primary click on the tray icon.
    std::function<void()> trayActivated;
    std::function<void()> shortcutPressed;
    /// The main window was moved or resized by the user, reported once it has settled (and at quitting)
    /// while it is in a normal state: not minimised, maximised or full screen.
    std::function<void(const WindowGeometry& geometry)> windowPlaced;
    /// A call of the page through the bridge: the message text, answering a value or an error text.
    std::function<void(std::string_view message, PageOrigin origin,
                       std::function<void(std::optional<Json> value, std::string error)> reply)>
        pageCall;
};

/// One item of a native menu.
struct MenuItem {
    std::string id; ///< empty for a separator
    std::string label;
    std::string accelerator; ///< e.g. "CmdOrCtrl+Alt+Q"; empty for none
};

/// The tray icon's appearance and menu.
struct TrayConfig {
    std::string id;
    std::string tooltip;
    int pictureSize = 0;
    std::vector<std::uint8_t> pictureRgba; ///< pictureSize² RGBA pixels, row by row
    std::vector<MenuItem> menu;
};

/// The main window's configuration and first page.
struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    /// Where the window was when nubo last ran; without one it opens centred at the size above. The
    /// platform keeps it on the screens there are now (`placeOnScreens`).
    std::optional<WindowGeometry> savedGeometry;
    std::string url;
    /// Script run at document start in the shell's own pages, before any script of theirs.
    std::string bridgeScript;
    /// When set, the window shows this reason why nubo cannot work instead of the page.
    std::string problem;
};

/// One desktop platform. Created once by `makePlatform`, lives for the whole process.
class Platform {
public:
    virtual ~Platform() = default;

    /// Runs the event loop until `quit`; answers the process's exit status. Hands a second launch's
    /// arguments to the running instance and answers at once when one already runs.
    virtual int run(const std::vector<std::string>& args) = 0;
    virtual void quit(int status) = 0;

    virtual Outcome createMainWindow(const WindowConfig& config) = 0;
    /// Looks a window up by label; nothing when there is none (yet, or any more).
    virtual Window* findWindow(std::string_view label) = 0;
    /// Takes the application out of the task bar and window switcher.
    virtual Outcome setAccessoryPresence() = 0;
    /// Installs the keyboard equivalents of the application menu on the main window.
    virtual Outcome installApplicationMenu(const std::vector<MenuItem>& items) = 0;
    virtual Outcome createTray(const TrayConfig& config) = 0;
    /// Prepares system-wide shortcuts; a failure means the platform cannot offer them at all.
    virtual Outcome installShortcutFacility() = 0;
    /// Registers the system-wide shortcut ("CmdOrCtrl+Shift+K") in place of the one registered before;
    /// fails when it is taken or cannot be read, and the one before then stays registered.
    virtual Outcome registerShortcut(std::string_view accelerator) = 0;

    /// Restores the focus to whatever was active before the shell, where the platform has such a notion.
    virtual void hideApplication() = 0;
    virtual void unhideApplication() = 0;

    /// Opens a URL with the system's default handler.
    virtual Outcome openExternal(std::string_view url) = 0;
    /// Sends an event to the page's bridge listeners.
    virtual void emitToPage(std::string_view event, const Json& payload) = 0;
    /// The user's configuration folder ($XDG_CONFIG_HOME); nubo keeps its own files in "nubo" below it.
    virtual std::filesystem::path configFolder() const = 0;
    /// Whether nubo starts when the user logs in, and changing that.
    virtual bool startsAtLogin() const = 0;
    virtual Outcome setStartAtLogin(bool enabled) = 0;

    /// The application log.
    virtual void log(std::string_view line) = 0;
};

struct PlatformOptions {
    std::string applicationId;
    /// Content policy per served HTML page.
    std::function<std::string(std::span<const std::string_view> pageScriptHashes)> contentPolicy;
    /// The development server's origin when the page comes from it rather than the embedded assets.
    std::string devOrigin;
};

std::unique_ptr<Platform> makePlatform(PlatformOptions options, ShellEvents events);

/// The scheme and host under which the embedded pages are served: the origin "nubo://app", which the
/// collaboration server admits by default. It shares the deep-link scheme, but deep links reach nubo
/// through its command line, never through the web view, and only the host "app" serves pages.
inline constexpr std::string_view PAGE_SCHEME = "nubo";
inline constexpr std::string_view PAGE_HOST = "app";

} // namespace nubo::shell
