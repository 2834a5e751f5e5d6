/*
 * Launches the shell. run answers help and version requests, parses settings from the arguments
 * and the environment, records the local login name and hands over to App. App registers every
 * platform event handler before the platform is made. It then builds the user settings, the global
 * shortcut and the bridge in that order, each on the ones before it. setUp runs once the platform
 * reports ready and picks a server, then opens the main window, menus, tray and shortcut. Later
 * launches reach relaunched with their arguments.
 */
#include "app.h"

#include "assets.h"
#include "bridge.h"
#include "content_policy.h"
#include "global_shortcut.h"
#include "local_server.h"
#include "menus.h"
#include "page_probe.h"
#include "platform.h"
#include "settings.h"
#include "tray_picture.h"
#include "user_settings.h"
#include "window_ops.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace nubo::shell {

namespace {

// An unset variable and an empty one both read as absent, so parseSettings treats an empty value
// the same as none.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// Only reports the error. Each caller returns its own exit status: 1 for an interface with no
// page, 2 for unreadable settings.
void fatal(std::string_view error) {
    std::cerr << "nubo: the application could not be run: " << error << std::endl;
}

class App {
public:
    explicit App(Settings settings)
        : settings_(std::move(settings)), currentDeepLinks_(settings_.deepLinks) {}

    int run(const std::vector<std::string>& args) {
        // The deep-link and opener facilities, the menu handler and the window handlers are all
        // registered here as events, before the platform builds the application around them.
        ShellEvents events;
        events.ready = [this] { return setUp(); };
        events.relaunched = [this](const std::vector<std::string>& relaunchArgs) {
            relaunched(relaunchArgs);
        };
        // Closing the window only hides it. The process ends through the Quit menu action.
        events.closeRequested = [this] { hide_main(*platform_); };
        events.menuItem = [this](std::string_view id) { menuItem(id); };
        events.trayActivated = [this] { toggle_main(*platform_); };
        events.shortcutPressed = [this] { toggle_main(*platform_); };
        events.windowPlaced = [this](const WindowGeometry& geometry) { rememberPlace(geometry); };
        // Every page message goes through the bridge, which checks the origin and the command
        // before acting. bridge_ is made before platform_->run, so it exists before any page can
        // call.
        events.pageCall = [this](std::string_view message, PageOrigin origin, auto reply) {
            BridgeResult result = bridge_->call(message, origin);
            reply(std::move(result.value), std::move(result.error));
        };

        PlatformOptions options;
        options.applicationId = std::string(APP_ID);
        // Built for each page from its inline-script hashes. It reads settings_ at that moment, so
        // a server that useLocalServer picks after this point is included.
        options.contentPolicy = [this](std::span<const std::string_view> hashes) {
            return buildContentPolicy(settings_.server, settings_.webOrigin, hashes);
        };
        // In development the page comes from the dev server. Otherwise the packed assets must
        // resolve "/app" to some page, else the launch ends with status 1 before a platform or
        // window exists.
        if (settings_.dev) {
            options.devOrigin = std::string(DEV_SERVER_URL);
        } else if (resolveAsset(embeddedAssets(), "/app") == nullptr) {
            fatal("the interface assets hold no page to show");
            return 1;
        }
        platform_ = makePlatform(std::move(options), std::move(events));
        // The order is required: user settings need the platform's config folder, the shortcut
        // needs both, and the bridge needs the shortcut.
        userSettings_ = std::make_unique<UserSettingsFile>(platform_->configFolder() / "nubo");
        shortcut_ = std::make_unique<GlobalShortcut>(*platform_, *userSettings_);
        bridge_ = std::make_unique<Bridge>(*platform_, currentDeepLinks_, *shortcut_);
        return platform_->run(args);
    }

private:
    /// Without a server setting: the local server that answers, else one of the app's own.
    void useLocalServer() {
        std::optional<LocalServer::Found> found = localServer_.findOrStart(settings_.localPort);
        if (!found) {
            // The launch goes on. The error is kept in problem_, and setUp passes it to the main
            // window.
            problem_ = "nubo could not start its server: " + localServer_.error();
            std::cerr << "nubo: " << problem_ << std::endl;
            return;
        }
        settings_.server = Origin{"http", "127.0.0.1:" + std::to_string(found->port)};
        // A web origin chosen explicitly is kept. Otherwise the local server serves as the web
        // origin too.
        if (!settings_.webOriginChosen) {
            settings_.webOrigin = settings_.server;
        }
        std::cerr << "nubo: " << (found->started ? "started its own server on " : "using the server on ")
                  << settings_.server.text() << std::endl;
    }

    Outcome setUp() {
        // Only the first instance gets here (a later launch hands its arguments over and ends), so a
        // second launch never starts a server of its own.
        if (!settings_.serverChosen) {
            useLocalServer();
        }
        WindowConfig window;
        // The probe script is appended after the bridge script. The weak default below is empty,
        // so with no other definition only the bridge script is injected.
        window.bridgeScript = bridgeScript(settings_) + std::string(pageProbeScript());
        window.label = std::string(MAIN_WINDOW);
        window.title = std::string(APP_NAME);
        window.width = 1280;
        window.height = 800;
        window.minWidth = 900;
        window.minHeight = 600;
        // Geometry that rememberPlace saved on an earlier run puts the window back where it was.
        window.savedGeometry = userSettings_->values().window;
        window.problem = problem_;
        window.url = settings_.dev ? std::string(DEV_SERVER_URL) + "/app"
                                   : std::string(PAGE_SCHEME) + "://" + std::string(PAGE_HOST) + "/app";
        // The first failing step ends setUp, and the steps after it never run. Failures of the
        // tray and the shortcut facility gain a prefix that names the step.
        if (Outcome status = platform_->createMainWindow(window); !status) {
            return status;
        }
        if (Outcome status = platform_->setAccessoryPresence(); !status) {
            return status;
        }
        if (Outcome status = platform_->installApplicationMenu(applicationMenu()); !status) {
            return status;
        }
        TrayConfig tray;
        tray.id = "main";
        tray.tooltip = std::string(APP_NAME);
        tray.pictureSize = TRAY_PICTURE_SIZE;
        tray.pictureRgba = trayPicture();
        tray.menu = trayMenu();
        if (Outcome status = platform_->createTray(tray); !status) {
            return Outcome::failed("cannot create the tray icon: " + status.error);
        }
        if (Outcome status = platform_->installShortcutFacility(); !status) {
            return Outcome::failed("cannot install the global-shortcut facility: " + status.error);
        }
        // Registration waits until the facility installed just above exists.
        shortcut_->registerAtStartUp();
        return Outcome::ok();
    }

    void rememberPlace(const WindowGeometry& geometry) {
        // Geometry equal to the stored value causes no write, so repeated reports of the same
        // place do not touch the file.
        if (userSettings_->values().window == geometry) {
            return;
        }
        UserSettings values = userSettings_->values();
        values.window = geometry;
        if (Outcome status = userSettings_->update(values); !status) {
            // A failed write is only logged, and the window keeps working.
            platform_->log("Cannot keep the window's place: " + status.error);
        }
    }

    void relaunched(const std::vector<std::string>& args) {
        // Everything after the first argument is scanned for deep links. With no arguments at all
        // nothing is skipped, and the list is empty.
        std::vector<std::string> links =
            deepLinksIn(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
        // A relaunch without links just brings the window forward.
        if (links.empty()) {
            show_main(*platform_);
            return;
        }
        // A deep link does not show the window by itself: the page decides, once it has acted on it.
        currentDeepLinks_ = links;
        Json list = Json::array();
        for (const std::string& link : links) {
            list.push(link);
        }
        platform_->emitToPage(DEEP_LINK_EVENT, list);
    }

    void menuItem(std::string_view id) {
        // Looked up once for all actions. Minimize and ToggleFullscreen do nothing when the window
        // is missing.
        Window* window = platform_->findWindow(MAIN_WINDOW);
        switch (menuActionFor(id)) {
        case MenuAction::None:
            break;
        case MenuAction::ShowMain:
            show_main(*platform_);
            break;
        case MenuAction::HideMain:
        // Closing the window hides it, the same as closeRequested.
        case MenuAction::CloseWindow:
            hide_main(*platform_);
            break;
        case MenuAction::Quit:
            platform_->quit(0);
            break;
        case MenuAction::Minimize:
            if (window) {
                window->minimize();
            }
            break;
        case MenuAction::ToggleFullscreen:
            if (window) {
                window->setFullscreen(!window->isFullscreen());
            }
            break;
        }
    }

    Settings settings_;
    // Declared before the platform, so the server outlives the window and ends after it.
    LocalServer localServer_;
    std::string problem_;
    // Must stay declared after settings_: the constructor initializes it from settings_.deepLinks,
    // and members are initialized in declaration order.
    std::vector<std::string> currentDeepLinks_;
    // Members are destroyed in reverse order, so the bridge, shortcut and user settings go before
    // the platform they refer to.
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<UserSettingsFile> userSettings_;
    std::unique_ptr<GlobalShortcut> shortcut_;
    std::unique_ptr<Bridge> bridge_;
};

} // namespace

// A weak symbol: a strong pageProbeScript linked into the program replaces this empty one.
[[gnu::weak]] std::string_view pageProbeScript() {
    return {};
}

int run(const std::vector<std::string>& args) {
    // Help and version print and return 0 without parsing settings or making a platform.
    switch (launchRequestOf(args)) {
    case LaunchRequest::Help:
        std::cout << helpText();
        return 0;
    case LaunchRequest::Version:
        std::cout << APP_NAME << " " << APP_VERSION << "\n";
        return 0;
    case LaunchRequest::Run:
        break;
    }
    SettingsResult parsed = parseSettings(args, environmentValue);
    if (!parsed.settings) {
        fatal(parsed.error);
        return 2;
    }
    // getpwuid may find no account. The empty name is then given to loginFromUserName.
    const passwd* account = getpwuid(getuid());
    parsed.settings->localLogin = loginFromUserName(account ? account->pw_name : "");
    App app(std::move(*parsed.settings));
    return app.run(args);
}

} // namespace nubo::shell
