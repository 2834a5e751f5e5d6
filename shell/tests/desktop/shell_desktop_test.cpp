// The real executable on a real (virtual) X server: window, keys, tray, single instance and the page.

#include "desktop_session.h"

// Before the X11 headers, whose macros (None, Bool) would rewrite GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace nubo::shell::testing {
namespace {

constexpr double PAGE_TIMEOUT = 60; // WebKit's first start on a busy machine is slow

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

/// A StatusNotifierWatcher of our own on the private bus, as a desktop panel would run it.
class FakeWatcher {
public:
    explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
        static const char* xml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
            <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
            <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
            <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
            <property name="ProtocolVersion" type="i" access="read"/>
          </interface></node>)XML";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{onCall, onProperty, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        owner_ =
            g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         onAcquired, nullptr, this, nullptr);
    }
    ~FakeWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, registration_);
    }

    bool acquired = false;
    std::string itemSender;  // the unique bus name that registered
    std::string itemService; // what it registered as

    /// Calls a method of the registered item; the reply, or nothing with `error` set.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   std::string* error = nullptr) {
        GError* gerror = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, itemSender.c_str(), path, interface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &gerror);
        if (!reply && error) {
            *error = gerror->message;
        }
        g_clear_error(&gerror);
        return reply;
    }

    GVariant* property(const char* name) {
        GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) {
            return nullptr;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

private:
    static void onAcquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeWatcher*>(data)->acquired = true;
    }
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            self->itemSender = sender;
            self->itemService = service;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        std::string_view property(name);
        if (property == "RegisteredStatusNotifierItems") {
            const gchar* items[] = {self->itemService.c_str(), nullptr};
            return g_variant_new_strv(items, self->itemService.empty() ? 0 : 1);
        }
        if (property == "IsStatusNotifierHostRegistered") {
            return g_variant_new_boolean(TRUE);
        }
        return g_variant_new_int32(0);
    }

    GDBusConnection* bus_;
    guint registration_ = 0;
    guint owner_ = 0;
};

class ShellDesktopTest : public ::testing::Test {
protected:
    // The session is a member, so it is already built when SetUp runs; a failed ASSERT here stops
    // the test before anything is launched into a half-made desktop.
    void SetUp() override { ASSERT_EQ(session.error(), "") << "the test desktop did not come up"; }
    // Runs after every test: a nubo still running is killed so the next test gets a fresh process,
    // and its log is printed only when this test failed.
    void TearDown() override {
        if (nubo.running()) {
            nubo.kill();
        }
        if (HasFailure()) {
            std::cerr << "--- nubo log ---\n" << nubo.log() << "--- end ---\n";
        }
    }

    /// Starts nubo on a fixed server address, so the test does not depend on what runs on this machine.
    /// Another client of the X server holding `key` with `modifiers`, as an application that took the
    /// combination first would; the grab lasts until the display is closed.
    Display* grabElsewhere(const char* key, unsigned modifiers) {
        // Returns null when the display cannot be opened, which the callers assert on; otherwise
        // the open connection is what keeps the grab alive.
        Display* other = XOpenDisplay(session.display().c_str());
        if (other) {
            // The keysym is turned into the keycode of this server's keyboard map; the grab
            // matches exactly `modifiers`, so a later client asking for the same key and modifiers
            // is refused.
            XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym(key)), modifiers,
                     DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
            // Flushes the grab to the server now, so it is in place before nubo starts and tries
            // to take the same combination.
            XSync(other, False);
        }
        return other;
    }

    void launch(const char* binary, std::vector<std::string> args = {}) {
        if (std::find(args.begin(), args.end(), "--server") == args.end()) {
            args.insert(args.begin(), {"--server", "http://127.0.0.1:8787"});
        }
        // Inserted after the server option so that the binary ends up as argv[0].
        args.insert(args.begin(), binary);
        nubo = session.start(args, "nubo.log");
    }

    /// Waits until the log shows `text`; the log stays in the failure message.
    void expectLog(std::string_view text, double seconds = PAGE_TIMEOUT) {
        // waitUntil turns the GLib main loop while it polls, so fake bus services and listeners
        // keep answering while the log file is reread.
        bool seen = DesktopSession::waitUntil([&] { return contains(nubo.log(), text); }, seconds);
        EXPECT_TRUE(seen) << "log never showed: " << text;
    }

    // Lists X window ids, one decimal id per line from xdotool, whose title is exactly "nubo";
    // with `onlyVisible` false, unmapped (hidden) windows count too.
    std::vector<std::string> windows(bool onlyVisible) {
        std::vector<std::string> args{"xdotool", "search"};
        if (onlyVisible) {
            args.push_back("--onlyvisible");
        }
        args.insert(args.end(), {"--name", "^nubo$"});
        std::optional<std::string> out = session.runToEnd(args);
        std::vector<std::string> ids;
        // A failed xdotool run, for instance when nothing matches, counts as no windows at all.
        std::istringstream lines(out.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                ids.push_back(line);
            }
        }
        return ids;
    }

    std::string activeWindow() {
        std::string out = session.runToEnd({"xdotool", "getactivewindow"}).value_or("");
        // Keeps the first line only, dropping xdotool's trailing newline so the id compares equal
        // to an entry of windows().
        return out.substr(0, out.find('\n'));
    }

    bool shownAndFocused() {
        std::vector<std::string> shown = windows(true);
        // True only with exactly one visible nubo window that also has the focus; two visible
        // windows fail it even if one is active.
        return shown.size() == 1 && activeWindow() == shown[0];
    }
    // Hidden means no visible window, not that the window was destroyed; windows(false) still
    // finds it.
    bool hidden() { return windows(true).empty(); }

    void waitShownAndFocused(const char* why) {
        // 40 seconds for showing against 20 for hiding, as a freshly started window may still be
        // waiting for its first page.
        EXPECT_TRUE(DesktopSession::waitUntil([&] { return shownAndFocused(); }, 40)) << why;
    }
    void waitHidden(const char* why) {
        EXPECT_TRUE(DesktopSession::waitUntil([&] { return hidden(); }, 20)) << why;
    }

    void keys(const std::string& combination) {
        // --clearmodifiers lifts any modifier that is still held down while the combination is
        // typed, so a leftover Ctrl or Shift cannot change what nubo receives; a failed run stops
        // only this helper, as an ASSERT in a void function does.
        ASSERT_TRUE(session.runToEnd({"xdotool", "key", "--clearmodifiers", combination})) << combination;
    }

    /// The window manager's close request, as the title bar's close button sends it.
    void requestClose(const std::string& windowId) {
        // A separate connection of its own, so the message comes from a client other than nubo, as
        // the window manager's button would.
        Display* x = XOpenDisplay(session.display().c_str());
        ASSERT_NE(x, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        // The id is xdotool's decimal text, turned back into an X window number.
        event.xclient.window = std::stoul(windowId);
        event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2; // from a pager or the user
        // Sent to the root window with these masks so that the window manager, which listens
        // there, receives it as a close request for the window named in the event.
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XCloseDisplay(x);
    }

    DesktopSession session;
    Child nubo;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's size and its position on the screen, both in pixels.
Geometry windowGeometry(const std::string& display, unsigned long id) {
    Display* x = XOpenDisplay(display.c_str());
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, id, &attributes);
    ::Window child = 0;
    // XGetWindowAttributes gives x and y relative to the parent, which under a window manager is
    // its frame, so only width and height are taken from it.
    Geometry geometry{0, 0, attributes.width, attributes.height};
    // Maps the window's own (0, 0) into root coordinates, which gives the position on the screen
    // whatever frame the window manager added.
    XTranslateCoordinates(x, id, DefaultRootWindow(x), 0, 0, &geometry.x, &geometry.y, &child);
    XCloseDisplay(x);
    return geometry;
}

/// Saves the whole screen as a PNG and answers the colour at (px, py) as 0xRRGGBB.
unsigned saveScreenshot(const std::string& display, const std::string& file, int px, int py) {
    Display* x = XOpenDisplay(display.c_str());
    XWindowAttributes root{};
    XGetWindowAttributes(x, DefaultRootWindow(x), &root);
    // Reads the whole root window, so the picture holds whatever is painted on the screen, other
    // windows included.
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, root.width, root.height, AllPlanes, ZPixmap);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, root.width, root.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows of the pixbuf may be padded past width × 3 bytes, so each row starts at row × stride
    // rather than row × width × 3.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int row = 0; row < root.height; ++row) {
        for (int col = 0; col < root.width; ++col) {
            // Bits 16–23, 8–15 and 0–7 of each server pixel become the red, green and blue bytes
            // of the PNG.
            unsigned long pixel = XGetPixel(image, col, row);
            guchar* out = pixels + row * stride + col * 3;
            out[0] = static_cast<guchar>((pixel >> 16) & 0xff);
            out[1] = static_cast<guchar>((pixel >> 8) & 0xff);
            out[2] = static_cast<guchar>(pixel & 0xff);
        }
    }
    // Sampled from the same image that is saved, so the answer and the artifact always show the
    // same frame.
    unsigned colour = static_cast<unsigned>(XGetPixel(image, px, py) & 0xffffff);
    // Creates the artifact folder first, so saving does not fail on a fresh build tree.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    XDestroyImage(image);
    XCloseDisplay(x);
    return colour;
}

// The window is expected at 1280 × 800 on a 1600 × 1000 screen.
TEST_F(ShellDesktopTest, OpensCentredWindowOnTheEmbeddedAppPageUnderItsPolicy) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("the window opens shown and focused");
    std::vector<std::string> shown = windows(true);
    ASSERT_EQ(shown.size(), 1u);

    Geometry geometry = windowGeometry(session.display(), std::stoul(shown[0]));
    EXPECT_EQ(geometry.width, 1280);
    EXPECT_EQ(geometry.height, 800);
    // Centred means x = (1600 − 1280) / 2 = 160 within 20 pixels, and y = (1000 − 800) / 2 = 100
    // within 40; y has twice the slack of x.
    EXPECT_NEAR(geometry.x, (1600 - 1280) / 2.0, 20) << "centred";
    EXPECT_NEAR(geometry.y, (1000 - 800) / 2.0, 40) << "centred";

    // The page's own scripts report what ran; every inline script from the build has its hash.
    expectLog("fixture: hashed inline script ran");
    expectLog("fixture: second hashed inline script ran");
    expectLog("fixture: isDesktop true server http://127.0.0.1:8787");
    expectLog("fixture: blocked script-src-elem");
    expectLog("fixture: wasm compiled");
    expectLog("fixture: blocked connect-src");
    expectLog("fixture: outside fetch failed");
    // Checked only after all the other script reports arrived, so the page had its chance to run
    // the unhashed script and nothing showed.
    EXPECT_FALSE(contains(nubo.log(), "unhashed inline script ran"));

    // Each fetched page: its title, then the policy header it came with.
    expectLog(
        R"(fixture: served ["fixture app csp=connect-src 'self' http://127.0.0.1:8787 ws://127.0.0.1:8787)");
    expectLog(R"("fixture desktop auth csp=connect-src)");
    // The leading comma ties the match to an entry after the first in the served list.
    expectLog(R"(,"fixture home csp=connect-src)"); // an unknown path serves the home page
    expectLog(R"("fixture docs csp=)");

    // The first paint is the page's own colour; the picture stays as an artifact of the run.
    unsigned colour = 0;
    // Retried for up to 20 seconds because the first frames may not yet show the page; each try
    // rewrites the PNG, so the artifact is the last frame looked at.
    DesktopSession::waitUntil(
        [&] {
            colour = saveScreenshot(session.display(), std::string(NUBO_ARTIFACT_DIR) + "/shell-window.png",
                                    geometry.x + geometry.width / 2, geometry.y + geometry.height - 20);
            return colour == 0x2e6fdb;
        },
        20);
    // waitUntil's own answer is not checked; this reports the colour last seen when it never
    // matched.
    EXPECT_EQ(colour, 0x2e6fdbu);
}

TEST_F(ShellDesktopTest, PageCallsOutsideThePermissionListFail) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("fixture: window.hide refused: command window.hide not allowed");
    expectLog("fixture: file URL refused: URL not allowed to be opened: file:///etc/passwd");
    expectLog("fixture: version 0.1.0"); // an allowed call answers
    // Checked straight after the allowed call answered: the window is still the one visible and
    // focused window.
    EXPECT_TRUE(shownAndFocused()) << "the refused hide did nothing";
}

TEST_F(ShellDesktopTest, ProductionBuildShowsItsEmbeddedAppPage) {
    launch(NUBO_APP_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("the window opens shown and focused");
    // Looks for a CONSOLE SECURITY ERROR entry only after the page has loaded and the window is
    // up.
    EXPECT_FALSE(contains(nubo.log(), "CONSOLE SECURITY ERROR"))
        << "the real pages run under their own policy";
}

TEST_F(ShellDesktopTest, ClosingOrHidingKeysHideWhileTheProcessStays) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    // at(0) rather than [0], so a missing window ends the test with an exception instead of
    // reading past the list.
    std::string id = windows(true).at(0);

    // The close button's path: the window manager's request, not a key.
    requestClose(id);
    waitHidden("the close button hides");
    EXPECT_TRUE(nubo.running());

    // Each hide key is tried from a freshly shown window, brought back by the global shortcut
    // before each one.
    for (const char* hideKey : {"ctrl+w", "ctrl+q"}) {
        keys("ctrl+shift+k");
        waitShownAndFocused("the shortcut shows the window again");
        keys(hideKey);
        waitHidden(hideKey);
        EXPECT_TRUE(nubo.running()) << hideKey;
    }
    // windows(false) also lists unmapped windows, so a single id that equals the first one proves
    // the window was only hidden each time, never destroyed and recreated.
    EXPECT_EQ(windows(false), std::vector<std::string>{id}) << "the same window all along, never destroyed";
}

TEST_F(ShellDesktopTest, GlobalShortcutTogglesOnPressOnly) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    // Taking the combination at start must not have logged any warning about the global shortcut.
    EXPECT_FALSE(contains(nubo.log(), "Global shortcut")) << "registered without a warning";

    // Holding the keys down toggles once; letting go does nothing more.
    ASSERT_TRUE(session.runToEnd({"xdotool", "keydown", "ctrl+shift+k"}));
    waitHidden("pressing hides the shown, focused window");
    // A predicate that never holds makes waitUntil a one-second pause that still runs the main
    // loop, leaving time for a wrong second toggle to show.
    DesktopSession::waitUntil([] { return false; }, 1.0);
    EXPECT_TRUE(hidden()) << "a held key does not toggle again";
    // Only the release happens here; a toggle on release would show the window again within the
    // next second.
    ASSERT_TRUE(session.runToEnd({"xdotool", "keyup", "ctrl+shift+k"}));
    DesktopSession::waitUntil([] { return false; }, 1.0);
    EXPECT_TRUE(hidden()) << "releasing does not toggle";

    keys("ctrl+shift+k");
    waitShownAndFocused("pressing again shows and focuses");
    // CapsLock changes the key's modifier state; the grab covers it.
    keys("Caps_Lock");
    keys("ctrl+shift+k");
    waitHidden("with CapsLock on");
    // Turns CapsLock off again so the lock state does not outlive this test's key presses.
    keys("Caps_Lock");
}

TEST_F(ShellDesktopTest, TakenShortcutIsLoggedAndNuboRunsOn) {
    // Taken before nubo starts, so nubo's own grab of the same key and modifiers is refused.
    Display* other = grabElsewhere("k", ControlMask | ShiftMask);
    ASSERT_NE(other, nullptr);

    launch(NUBO_FIXTURE_BIN);
    expectLog(
        "Global shortcut CmdOrCtrl+Shift+K unavailable: the key combination is taken by another application");
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("nubo starts normally");
    // Closing the other connection only now keeps the grab held for the whole run.
    XCloseDisplay(other);
}

TEST_F(ShellDesktopTest, ThePageRebindsTheGlobalShortcutAndATakenOneIsRefusedWithItsReason) {
    // The other client holds Ctrl+Alt+H for the whole test, so the page's first request is refused
    // as taken.
    Display* other = grabElsewhere("h", ControlMask | Mod1Mask);
    ASSERT_NE(other, nullptr);

    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    keys("F2"); // the fixture page then asks the shell for three shortcuts in turn
    expectLog(
        "fixture: shortcut refused CmdOrCtrl+Alt+H: the key combination is taken by another application");
    expectLog("fixture: shortcut refused J: a letter or digit needs Ctrl, Alt or Super with it");
    expectLog(R"(fixture: shortcut set {"accelerator":"CmdOrCtrl+Alt+J","active":true,"problem":""})");

    keys("ctrl+shift+k");
    DesktopSession::waitUntil([] { return false; }, 1.0);
    // After the one-second pause the window must still be shown and focused: the old combination
    // no longer toggles it.
    EXPECT_TRUE(shownAndFocused()) << "the old shortcut is let go";
    keys("ctrl+alt+j");
    waitHidden("the new shortcut hides");
    keys("ctrl+alt+j");
    waitShownAndFocused("and shows");

    // The choice is the user's from now on: the next run grabs it at start.
    keys("ctrl+alt+q");
    // A clean exit with status 0 first, so the settings are written before the second run reads
    // them.
    ASSERT_EQ(nubo.waitForExit(20), std::optional<int>(0));
    // Started directly rather than through launch(), under a log name of its own, so the second
    // run's log does not mix with the first.
    nubo = session.start({NUBO_FIXTURE_BIN, "--server", "http://127.0.0.1:8787"}, "nubo-again.log");
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("started again");
    keys("ctrl+alt+j");
    waitHidden("the kept shortcut works after a restart");
    XCloseDisplay(other);
}

/// The session's settings file, once it holds `part`.
bool settingsShow(DesktopSession& session, std::string_view part) {
    // Rereads the whole file on each poll; a missing file reads as empty text and simply does not
    // match yet.
    return DesktopSession::waitUntil(
        [&] {
            std::ifstream in(session.configFolder() + "/nubo/settings.json");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return contains(text, part);
        },
        20);
}

TEST_F(ShellDesktopTest, TheWindowReopensWhereItWasLeft) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    std::string id = windows(true).at(0);
    ASSERT_TRUE(session.runToEnd({"xdotool", "windowsize", id, "1000", "700"}));
    ASSERT_TRUE(session.runToEnd({"xdotool", "windowmove", id, "130", "90"}));
    // The window manager may still be carrying out the window's first placement, which can land after the
    // move: the place counts once it has held longer than the app waits before keeping a place.
    Geometry left;
    // `left` starts at all zeros, so the first poll always records a change and can never succeed
    // on its own.
    auto heldSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(DesktopSession::waitUntil(
        [&] {
            Geometry g = windowGeometry(session.display(), std::stoul(id));
            auto now = std::chrono::steady_clock::now();
            // Any change of place or size restarts the hold clock; e.g. a poll sees 1000 × 700 at
            // (130, 90) and stores it, and only polls at least one second later with the same
            // values return true.
            if (g.x != left.x || g.y != left.y || g.width != left.width || g.height != left.height) {
                left = g;
                heldSince = now;
                return false;
            }
            return g.width == 1000 && g.height == 700 && now - heldSince >= std::chrono::seconds(1);
        },
        20))
        << "the window manager resized the window and let it rest";
    // The trailing comma keeps the match from hitting a width such as 10000.
    ASSERT_TRUE(settingsShow(session, R"("width":1000,)")) << "the new place is written down once it settles";

    keys("ctrl+alt+q");
    ASSERT_EQ(nubo.waitForExit(20), std::optional<int>(0));
    nubo = session.start({NUBO_FIXTURE_BIN, "--server", "http://127.0.0.1:8787"}, "nubo-again.log");
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("started again");
    Geometry reopened = windowGeometry(session.display(), std::stoul(windows(true).at(0)));
    // Compared with the place that was left, not with the requested (130, 90), since the window
    // manager may have placed the window elsewhere.
    EXPECT_EQ(reopened.x, left.x);
    EXPECT_EQ(reopened.y, left.y);
    EXPECT_EQ(reopened.width, 1000);
    EXPECT_EQ(reopened.height, 700);
}

TEST_F(ShellDesktopTest, AWindowSavedOffTheScreenComesBackOnIt) {
    // Written before nubo starts, so the first run already finds a saved place far off the screen.
    std::filesystem::create_directories(session.configFolder() + "/nubo");
    std::ofstream(session.configFolder() + "/nubo/settings.json")
        << R"({"window":{"x":5000,"y":-4000,"width":1000,"height":700}})";
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    Geometry g = windowGeometry(session.display(), std::stoul(windows(true).at(0)));
    EXPECT_EQ(g.width, 1000);
    EXPECT_EQ(g.height, 700);
    // The screen is 1600 × 1000; the whole window is on it, title bar included.
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.x + g.width, 1600);
    // Strictly greater than zero: a window whose top sat exactly at y = 0 fails this check.
    EXPECT_GT(g.y, 0);
    EXPECT_LE(g.y + g.height, 1000);
}

TEST_F(ShellDesktopTest, TrayIconRegistersTogglesAndOffersItsMenu) {
    // The fake watcher owns its name before nubo starts, so the icon finds a watcher present when
    // it looks for one.
    FakeWatcher watcher(session.bus());
    // The name is acquired asynchronously, through the main loop that waitUntil turns.
    ASSERT_TRUE(DesktopSession::waitUntil([&] { return watcher.acquired; }, 10));
    launch(NUBO_FIXTURE_BIN);
    ASSERT_TRUE(DesktopSession::waitUntil([&] { return !watcher.itemService.empty(); }, PAGE_TIMEOUT))
        << "the icon registered with the watcher";
    // The expected name is built from nubo's own pid and ends with "-1".
    EXPECT_EQ(watcher.itemService, "org.kde.StatusNotifierItem-" + std::to_string(nubo.pid()) + "-1");

    GVariant* tooltip = watcher.property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // A ToolTip is (icon name, pixmaps, title, text) in the StatusNotifierItem form, so child 2 is
    // the title.
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "nubo");
    g_variant_unref(tooltip);
    GVariant* pixmaps = watcher.property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 36);
    EXPECT_EQ(height, 36);
    // Each pixmap is (width, height, bytes) with four bytes per pixel: 36 × 36 × 4 = 5184 bytes.
    EXPECT_EQ(g_variant_n_children(bytes), 36u * 36u * 4u);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    // The ASSERT inside the lambda leaves only the lambda on a missing reply; the wait that
    // follows then reports the failure.
    auto activate = [&] {
        GVariant* reply = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                       g_variant_new("(ii)", 0, 0));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    };
    activate();
    waitHidden("a primary click hides the shown, focused window");
    activate();
    waitShownAndFocused("a second click shows it");

    GVariant* menuPath = watcher.property("Menu");
    ASSERT_NE(menuPath, nullptr);
    std::string path = g_variant_get_string(menuPath, nullptr);
    g_variant_unref(menuPath);
    const gchar* noProperties[] = {nullptr};
    GVariant* layout = watcher.call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii^as)", 0, -1, noProperties));
    ASSERT_NE(layout, nullptr);
    // The reply is (revision, layout); child 1 is the root item, whose child 2 holds its items,
    // each a variant wrapping (id, properties, children).
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<std::string> items;
    gint32 quitId = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        // A separator is told by its type; other items by their label; an item with neither adds
        // nothing to the list.
        if (g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator") {
            items.push_back("---");
        } else if (g_variant_lookup(properties, "label", "&s", &label)) {
            items.push_back(label);
            if (std::string_view(label) == "Quit nubo") {
                quitId = id;
                GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"));
                ASSERT_NE(shortcut, nullptr);
                gchar* text = g_variant_print(shortcut, FALSE);
                // The shortcut is printed in GVariant text form, so the comparison covers both the
                // key names and their nesting.
                EXPECT_STREQ(text, "[['Control', 'Alt', 'q']]");
                g_free(text);
                g_variant_unref(shortcut);
            }
        }
        g_variant_unref(properties);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    EXPECT_EQ(items, (std::vector<std::string>{"Open nubo", "---", "Quit nubo"}));

    // "Quit nubo" from the tray ends the process cleanly.
    ASSERT_GT(quitId, 0);
    GVariant* reply = watcher.call(path.c_str(), "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", quitId, "clicked", g_variant_new_int32(0), 0u));
    // A missing reply is let pass; the exit status below is what the test checks.
    if (reply) {
        g_variant_unref(reply);
    }
    EXPECT_EQ(nubo.waitForExit(20), std::optional<int>(0));
}

/// Processes of `binary` inside this test's desktop (other tests may run the same binary meanwhile).
std::set<pid_t> processesRunning(const std::string& binary, const std::string& display) {
    std::set<pid_t> pids;
    // Every /proc entry is tried; the ones that are not processes, or whose exe link cannot be
    // read, are skipped through the error code.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (error || exe != std::filesystem::path(binary)) {
            continue;
        }
        // environ is a list of NUL-ended entries, so searching for "DISPLAY=" plus the display
        // plus a NUL matches the whole value; e.g. ":1" does not match ":10".
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (variables.find(std::string("DISPLAY=") + display + '\0') != std::string::npos) {
            pids.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return pids;
}

TEST_F(ShellDesktopTest, SecondLaunchReopensOrHandsItsDeepLinkToTheRunningPage) {
    // The deep link follows the fixed server option, which launch() puts before it.
    launch(NUBO_FIXTURE_BIN, {"nubo://auth?token=first%2B%2F%3D"});
    expectLog(R"(fixture: current deep links ["nubo://auth?token=first%2B%2F%3D"])");
    waitShownAndFocused("start");

    // A plain second launch is the reopen event: the hidden window comes back.
    keys("ctrl+q");
    waitHidden("hidden before reopening");
    // A plain second launch must end with success within 30 seconds, which runToEnd reports as
    // output rather than nothing.
    ASSERT_TRUE(session.runToEnd({NUBO_FIXTURE_BIN, "--server", "http://127.0.0.1:8787"}, 30));
    waitShownAndFocused("reopened");

    // A launch with a deep link passes it on and ends; the window stays as it was.
    std::optional<std::string> second =
        session.runToEnd({NUBO_FIXTURE_BIN, "--server", "http://127.0.0.1:8787", "nubo://auth?token=x"}, 30);
    ASSERT_TRUE(second) << "the second launch ends with status 0";
    EXPECT_FALSE(contains(*second, "page loaded")) << "the second launch shows no page of its own";
    expectLog(R"(fixture: deep link event ["nubo://auth?token=x"])");
    // Only nubo's own pid is left in this desktop: the second launch has ended and handed its link
    // over.
    EXPECT_EQ(processesRunning(NUBO_FIXTURE_BIN, session.display()), std::set<pid_t>{nubo.pid()});
    EXPECT_EQ(windows(false).size(), 1u);
}

TEST_F(ShellDesktopTest, CtrlAltQQuitsWithStatusZero) {
    launch(NUBO_FIXTURE_BIN);
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("start");
    keys("ctrl+alt+q");
    EXPECT_EQ(nubo.waitForExit(20), std::optional<int>(0));
}

TEST_F(ShellDesktopTest, ServerSettingReachesThePageAndItsPolicy) {
    // The server option here carries a path, which the page and its policy are expected to show
    // without; the policy's web socket scheme is expected as wss.
    launch(NUBO_FIXTURE_BIN, {"--server", "https://sync.example.org:9443/base"});
    expectLog("fixture: isDesktop true server https://sync.example.org:9443");
    expectLog("csp=connect-src 'self' https://sync.example.org:9443 wss://sync.example.org:9443 "
              "https://api.github.com;");
}

/// Something other than nubo listening on a loopback port: it answers every request with a page.
class OtherListener {
public:
    // Listens on a free port chosen by the system; port_ stays 0 when no port could be added,
    // which the test asserts on.
    OtherListener() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        // Each connection gets one fixed HTTP/1.0 answer and is closed; TRUE marks it handled.
        // Connections are served from the main loop, so answers come only while the test turns it,
        // as in waitUntil.
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
                             const char answer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                                   "<p>not nubo</p>";
                             GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
                             // sizeof answer − 1 leaves out the string's closing NUL.
                             g_output_stream_write_all(out, answer, sizeof answer - 1, nullptr, nullptr,
                                                       nullptr);
                             g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                             return TRUE;
                         }),
                         nullptr);
        g_socket_service_start(service_);
    }
    // Stops listening before the service is released, so no new connection arrives during
    // teardown.
    ~OtherListener() {
        g_socket_service_stop(service_);
        g_object_unref(service_);
    }
    guint16 port() const { return port_; }

private:
    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
};

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid …": the name may hold spaces, so read from the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

TEST_F(ShellDesktopTest, WithoutAServerSettingItRunsItsOwnServerForAsLongAsItRuns) {
    OtherListener other;
    ASSERT_NE(other.port(), 0);
    // Points nubo's local port at the other listener, so the first port it tries answers with a
    // page that is not nubo's.
    std::vector<std::string> env{"NUBO_LOCAL_PORT=" + std::to_string(other.port())};
    nubo = session.start({NUBO_FIXTURE_BIN}, "nubo.log", env);
    const std::string started = "nubo: started its own server on http://127.0.0.1:";
    expectLog(started);
    std::string log = nubo.log();
    // Everything after the "started" text up to the end of its line is the port nubo picked.
    std::size_t at = log.find(started) + started.size();
    std::string port = log.substr(at, log.find('\n', at) - at);
    ASSERT_NE(port, std::to_string(other.port())) << "the other program's answer counts as no server";
    expectLog("fixture: isDesktop true server http://127.0.0.1:" + port + "\n");
    expectLog("csp=connect-src 'self' http://127.0.0.1:" + port + " ws://127.0.0.1:" + port);

    // Filtered by display, so servers started by tests running in other desktops at the same time
    // do not count.
    std::set<pid_t> servers = processesRunning(NUBO_SERVER_BIN, session.display());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(parentOf(*servers.begin()), nubo.pid()) << "the server is the app's own child";

    // A second launch hands over to the running app and starts no server of its own.
    ASSERT_TRUE(session.runToEnd({NUBO_FIXTURE_BIN}, 30, env));
    // The set of server pids is unchanged: no new server and the same one still running.
    EXPECT_EQ(processesRunning(NUBO_SERVER_BIN, session.display()), servers);

    // Quitting ends the server with the app.
    waitShownAndFocused("start");
    keys("ctrl+alt+q");
    EXPECT_EQ(nubo.waitForExit(20), std::optional<int>(0));
    EXPECT_TRUE(DesktopSession::waitUntil(
        [&] { return processesRunning(NUBO_SERVER_BIN, session.display()).empty(); }, 20))
        << "no server left behind";

    // Started again, the app takes the same address, where the page's session belongs; killed, it
    // takes its server with it.
    nubo = session.start({NUBO_FIXTURE_BIN}, "nubo-again.log", env);
    expectLog(started + port + "\n");
    ASSERT_EQ(processesRunning(NUBO_SERVER_BIN, session.display()).size(), 1u);
    ::kill(nubo.pid(), SIGKILL);
    nubo.waitForExit(20);
    EXPECT_TRUE(DesktopSession::waitUntil(
        [&] { return processesRunning(NUBO_SERVER_BIN, session.display()).empty(); }, 20))
        << "the server ends when the app is killed";
}

std::string procFile(pid_t pid, const char* name) {
    // Read in binary mode because environ and maps hold NUL bytes and long lines; a missing file
    // gives an empty string.
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

/// The app's child running WebKit's web process; -1 while there is none.
pid_t webProcessOf(pid_t app) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Skips every /proc entry whose name is not all digits, so stoi below only sees pids.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t pid = std::stoi(name);
        // The kernel cuts comm to 15 characters, so "WebKitWebProces" is how a process named
        // "WebKitWebProcess" shows there; the first such child of `app` is returned.
        if (parentOf(pid) == app && procFile(pid, "comm").starts_with("WebKitWebProces")) {
            return pid;
        }
    }
    return -1;
}

TEST_F(ShellDesktopTest, TheAppsOwnProcessLoadsNoGlDriverWhileItsWebProcessKeepsTheUsersEnvironment) {
    launch(NUBO_FIXTURE_BIN);
    // The page's wasm report means the page has run, so its web process exists by now.
    expectLog("fixture: wasm compiled");
    pid_t web = webProcessOf(nubo.pid());
    ASSERT_GT(web, 0);

    std::string appMaps = procFile(nubo.pid(), "maps");
    // Proves the maps were read and hold the app's libraries, so the absent drivers below are a
    // real result and not an empty file.
    ASSERT_TRUE(contains(appMaps, "libwebkit2gtk")) << "the maps were read";
    for (const char* driver : {"libLLVM", "/dri/", "libEGL_mesa", "libGLX_mesa"}) {
        EXPECT_FALSE(contains(appMaps, driver)) << driver;
    }
    // The settings that keep GL out of the app reach no other process; the web process has its driver.
    std::string webEnvironment = procFile(web, "environ");
    EXPECT_FALSE(contains(webEnvironment, "GDK_GL="));
    EXPECT_FALSE(contains(webEnvironment, "__EGL_VENDOR_LIBRARY_FILENAMES="));
    // Waited on, because the web process may load its driver some time after it starts.
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return contains(procFile(web, "maps"), "libEGL_"); }, 20))
        << "the web process loads an EGL driver";
}

TEST_F(ShellDesktopTest, AServerThatCannotStartIsExplainedInTheWindow) {
    // A data folder the server cannot create stops it at start.
    nubo = session.start({NUBO_FIXTURE_BIN}, "nubo.log",
                         {"NUBO_LOCAL_PORT=1", "NUBO_DATA=/proc/nubo-cannot-be-here"});
    expectLog("nubo: nubo could not start its server: the server ");
    // Instead of the app page, the window is expected to show about:blank.
    expectLog("page loaded: about:blank");
    waitShownAndFocused("the window opens to say why");
    // The app keeps running after the server failed to start.
    EXPECT_TRUE(nubo.running());
}

TEST_F(ShellDesktopTest, PackageDeclaresItsDependenciesAndItsInstalledAppRuns) {
    // The test's pid in the folder's name keeps runs started at the same time apart; remove_all
    // first clears anything left from an earlier run with the same pid.
    std::string scratch =
        std::filesystem::temp_directory_path() / ("nubo-package-" + std::to_string(getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch + "/root");
    std::optional<std::string> packed =
        session.runToEnd({"cpack", "--config", NUBO_CPACK_CONFIG, "-G", "DEB", "-B", scratch}, 150);
    ASSERT_TRUE(packed) << "cpack failed";
    std::string deb;
    // Takes a .deb found in the output folder; with several, the last one listed wins.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << *packed;

    // dpkg-deb -f prints the package's control fields, where the name, version and dependencies
    // are checked.
    std::string control = session.runToEnd({"dpkg-deb", "-f", deb}).value_or("");
    EXPECT_TRUE(contains(control, "Package: nubo\n")) << control;
    EXPECT_TRUE(contains(control, "Version: 0.1.0")) << control;
    for (const char* dependency : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsqlite3-0", "libbrotli1"}) {
        EXPECT_TRUE(contains(control, dependency)) << "depends on " << dependency << ":\n" << control;
    }

    // Unpacks the package into the scratch folder without installing it, so the files are checked
    // and run from there.
    ASSERT_TRUE(session.runToEnd({"dpkg-deb", "-x", deb, scratch + "/root"}));
    std::string root = scratch + "/root/usr";
    for (const char* file :
         {"/bin/nubo", "/bin/nubo-server", "/share/applications/app.nubo.Nubo.desktop",
          "/share/icons/hicolor/scalable/apps/app.nubo.Nubo.svg", "/share/nubo/app.nubo.Nubo.desktop"}) {
        EXPECT_TRUE(std::filesystem::exists(root + file)) << file;
    }
    std::ifstream entryFile(root + "/share/applications/app.nubo.Nubo.desktop");
    std::string entry((std::istreambuf_iterator<char>(entryFile)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(entry, "Exec=nubo %u")) << entry;
    EXPECT_TRUE(contains(entry, "MimeType=x-scheme-handler/nubo;")) << entry;

    // The installed app starts the server installed beside it and shows its page.
    nubo = session.start({root + "/bin/nubo"}, "nubo.log", {"NUBO_LOCAL_PORT=1"});
    expectLog("nubo: started its own server on http://127.0.0.1:");
    expectLog("page loaded: nubo://app/app\n");
    waitShownAndFocused("the installed app opens its window");
    keys("ctrl+alt+q");
    EXPECT_EQ(nubo.waitForExit(20), std::optional<int>(0));
    std::filesystem::remove_all(scratch);
}

/// The tests that go through the real interface need its build (`make web`), not the stand-in page.
constexpr bool EMBEDS_INTERFACE = NUBO_PROBE_HAS_INTERFACE;
// The reason given when the two tests below are skipped.
constexpr const char* NO_INTERFACE = "the app embeds the stand-in page: build the interface first (make web)";

TEST_F(ShellDesktopTest, OnItsOwnServerTheAppSignsInInsideTheWindowAndShowsTheOnboardingList) {
    if (!EMBEDS_INTERFACE) {
        GTEST_SKIP() << NO_INTERFACE;
    }
    // NUBO_LOCAL_PORT=1, then expected to log that it started its own server.
    nubo = session.start({NUBO_PROBE_BIN}, "nubo.log", {"NUBO_LOCAL_PORT=1"});
    expectLog("nubo: started its own server on http://127.0.0.1:");
    expectLog("Sign in as ");
    waitShownAndFocused("start");
    keys("Return"); // the sign-in button has the focus
    expectLog("Shift + Tab to Outdent");
    // Checked once the onboarding text has shown, so a sign-in failure would already be in the
    // log.
    EXPECT_FALSE(contains(nubo.log(), "Sign-in failed"));

    keys("ctrl+alt+q");
    EXPECT_EQ(nubo.waitForExit(20), std::optional<int>(0));
    EXPECT_TRUE(DesktopSession::waitUntil(
        [&] { return processesRunning(NUBO_SERVER_BIN, session.display()).empty(); }, 20))
        << "no server left behind";
}

TEST_F(ShellDesktopTest, WhenNoBrowserOpensTheSignInViewGivesTheAddressToOpenByHand) {
    if (!EMBEDS_INTERFACE) {
        GTEST_SKIP() << NO_INTERFACE;
    }
    // No data folders: the desktop knows no program for web addresses.
    std::string nothing = session.configFolder() + "/no-applications";
    std::filesystem::create_directories(nothing);
    // GSETTINGS_SCHEMA_DIR keeps the system's schemas in reach although XDG_DATA_DIRS no longer
    // points at them.
    nubo = session.start({NUBO_PROBE_BIN, "--server", "https://sync.example.org"}, "nubo.log",
                         {"XDG_DATA_DIRS=" + nothing, "GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas"});
    expectLog("Sign in with GitHub");
    waitShownAndFocused("start");
    keys("Return");
    // The doubled backslash matches a literal backslash and n in the log, where the message's line
    // break is written escaped.
    expectLog(
        "Your browser could not be opened. Open this address in it to sign in:\\nhttps://sync.example.org/"
        "desktop-auth Copy");
    // Tab moves the focus from the sign-in button on to the copy button, which Return then
    // presses.
    keys("Tab");
    keys("Return");
    expectLog("desktop-auth Copied");
}

TEST_F(ShellDesktopTest, BadServerSettingStopsStartUpWithItsReason) {
    // A server setting that carries extra policy text, which start-up must refuse.
    nubo = session.start({NUBO_FIXTURE_BIN, "--server", "http://x; script-src *"}, "nubo.log");
    // value_or(0) makes a timeout or a death by signal fail this check too; only a nonzero exit
    // status passes.
    EXPECT_NE(nubo.waitForExit(20).value_or(0), 0);
    EXPECT_TRUE(contains(
        nubo.log(), "the application could not be run: the server address must be an http or https URL"));
}

// A plain TEST with no desktop session: the program is run with nothing but a PATH and a server
// setting that a real run would refuse.
TEST(ShellDesktopCommandLineTest, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
    const struct {
        const char* option;
        std::string_view startsWith;
    } cases[] = {{"--help", "Usage: nubo "}, {"-h", "Usage: nubo "}, {"--version", "nubo 0.1.0\n"}};
    for (const auto& c : cases) {
        // A null-ended argv without G_SPAWN_SEARCH_PATH, so the binary is run by its path as
        // given.
        const gchar* argv[] = {NUBO_APP_BIN, c.option, nullptr};
        // No display, no bus, and a server setting that a run would refuse.
        const gchar* envp[] = {"PATH=/usr/bin:/bin", "NUBO_SERVER=not a url", nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint status = -1;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                                 G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error))
            << error->message;
        // True only when the process exited with status 0; on failure its stderr is shown.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << c.option << ": " << err;
        // Only the start of standard output is compared, so the rest of the help text may change
        // freely.
        EXPECT_TRUE(std::string_view(out).starts_with(c.startsWith)) << c.option << ": " << out;
        g_free(out);
        g_free(err);
    }
}

} // namespace
} // namespace nubo::shell::testing
