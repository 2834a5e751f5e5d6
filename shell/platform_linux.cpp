// The Linux desktop: GTK 3 for the application and window, WebKitGTK 4.1 for the page, a
// StatusNotifierItem on the session bus for the tray icon, and an X11 key grab for the global shortcut.

#include "assets.h"
#include "base/page_paths.h"
#include "bridge.h"
#include "linux/gl_kept_out.h"
#include "linux/gtk_accelerator.h"
#include "linux/sni_tray.h"
#include "linux/x11_shortcut.h"
#include "linux/xdg_autostart.h"
#include "platform.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace nubo::shell {

namespace {

/// How long the window must stay put after a move or resize before its place is written down.
constexpr guint PLACE_SETTLE_MS = 400;

class GtkMainWindow final : public Window {
public:
    explicit GtkMainWindow(GtkWindow* window) : window_(window) {}

    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
    bool isFocused() const override {
        return gtk_window_is_active(window_) || isWindowManagersActiveWindow();
    }
    bool isMinimized() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
    bool isFullscreen() const override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    std::string title() const override {
        const char* title = gtk_window_get_title(window_);
        return title ? title : "";
    }
    void unminimize() override { gtk_window_deiconify(window_); }
    void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
    void focus() override { gtk_window_present_with_time(window_, userTime()); }
    void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
    void minimize() override { gtk_window_iconify(window_); }
    void setFullscreen(bool fullscreen) override {
        if (fullscreen) {
            gtk_window_fullscreen(window_);
        } else {
            gtk_window_unfullscreen(window_);
        }
    }

    void setState(GdkWindowState state) { state_ = state; }
    /// The time of the input that led to the current request, so the window manager's focus-stealing
    /// rules see a fresh user action rather than a stale one.
    void setUserTime(guint32 time) { userTime_ = time; }

private:
    // While the global shortcut's key grab is active, X reports a focus-out to the focused window and
    // GTK then counts it inactive; the window manager's record of the active window is unaffected.
    bool isWindowManagersActiveWindow() const {
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow) || !gtk_widget_get_visible(GTK_WIDGET(window_))) {
            return false;
        }
        Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        bool active = false;
        gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
        if (XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr && count == 1 && format == 32) {
            active = *reinterpret_cast<unsigned long*>(data) == gdk_x11_window_get_xid(gdkWindow);
        }
        if (data) {
            XFree(data);
        }
        gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
        return active;
    }

    guint32 userTime() const {
        guint32 eventTime = gtk_get_current_event_time();
        if (eventTime != GDK_CURRENT_TIME) {
            return eventTime;
        }
        if (userTime_ != 0) {
            return userTime_;
        }
        // Requests from the tray arrive over D-Bus with no input event; the server's clock is as fresh
        // as an input time can be.
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
            return gdk_x11_get_server_time(gdkWindow);
        }
        return GDK_CURRENT_TIME;
    }

    GtkWindow* window_;
    GdkWindowState state_ = GdkWindowState(0);
    guint32 userTime_ = 0;
};

/// WebKit's web process releases its caches and returns freed memory only when its footprint passes a
/// share of its memory limit, checked every 30 s; by default the limit is sized to the machine (3 GB here),
/// so it never does for this page. These ask for the light release (caches, freed heap pages; the compiled
/// scripts are kept) every 10 s once the page passes 40 MB, which a signed-in page always does, and for the
/// full one only past 180 MB. No kill threshold: WebKit never ends the page for its size.
WebKitMemoryPressureSettings* pageMemoryPressure() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 200); // MB
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.9);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.2);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    webkit_memory_pressure_settings_set_poll_interval(settings, 10); // seconds
    return settings;
}

class LinuxPlatform final : public Platform {
public:
    LinuxPlatform(PlatformOptions options, ShellEvents events)
        : options_(std::move(options)), events_(std::move(events)) {}

    ~LinuxPlatform() override {
        if (placeTimer_ != 0) {
            g_source_remove(placeTimer_);
        }
        tray_.reset();
        shortcut_.reset();
        if (app_) {
            g_object_unref(app_);
        }
    }

    int run(const std::vector<std::string>& args) override {
        glKeptOut_.emplace();
        app_ = gtk_application_new(options_.applicationId.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
        // After GTK's own start-up, where it has read its settings, and before WebKit starts a process.
        g_signal_connect_after(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                                   static_cast<LinuxPlatform*>(data)->glKeptOut_->restoreEnvironment();
                               }),
                               this);
        g_signal_connect(app_, "command-line", G_CALLBACK(onCommandLine), this);
        std::vector<char*> argv;
        argv.reserve(args.size());
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size()), argv.data());
        return exitStatus_ != 0 ? exitStatus_ : status;
    }

    void quit(int status) override {
        // A move still settling is kept before the loop stops.
        if (placeTimer_ != 0) {
            g_source_remove(placeTimer_);
            placeTimer_ = 0;
            reportPlace();
        }
        exitStatus_ = status;
        g_application_quit(G_APPLICATION(app_));
    }

    Outcome createMainWindow(const WindowConfig& config) override;

    Window* findWindow(std::string_view label) override {
        return window_ && label == label_ ? window_.get() : nullptr;
    }

    Outcome setAccessoryPresence() override {
        if (!window_) {
            return Outcome::failed("no window");
        }
        gtk_window_set_skip_taskbar_hint(gtkWindow_, TRUE);
        gtk_window_set_skip_pager_hint(gtkWindow_, TRUE);
        return Outcome::ok();
    }

    Outcome installApplicationMenu(const std::vector<MenuItem>& items) override {
        for (const MenuItem& item : items) {
            std::optional<std::string> accelerator = toGtkAccelerator(item.accelerator);
            GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    auto* target = static_cast<ActionTarget*>(data);
                    target->platform->events_.menuItem(target->id);
                }),
                new ActionTarget{this, item.id},
                [](gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); }, G_CONNECT_DEFAULT);
            g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
            g_object_unref(action);
            // An accelerator that cannot be read leaves the item without one rather than failing.
            if (accelerator) {
                std::string detailed = "app." + item.id;
                const char* accels[] = {accelerator->c_str(), nullptr};
                gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
            }
        }
        return Outcome::ok();
    }

    Outcome createTray(const TrayConfig& config) override {
        tray_ = std::make_unique<SniTray>(
            config, [this] { events_.trayActivated(); },
            [this](std::string_view id) { events_.menuItem(id); },
            [this](std::string_view line) { log(line); });
        return tray_->start();
    }

    Outcome installShortcutFacility() override {
        // Elsewhere than X11 the facility is "installed" empty, so registering reports why it failed.
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) {
            shortcut_ = std::make_unique<X11Shortcut>(display, [this](guint32 time) {
                if (window_) {
                    window_->setUserTime(time);
                }
                events_.shortcutPressed();
            });
        }
        return Outcome::ok();
    }

    Outcome registerShortcut(std::string_view accelerator) override {
        if (!shortcut_) {
            return Outcome::failed("this Wayland session offers no global-shortcut facility");
        }
        return shortcut_->grab(accelerator);
    }

    // On X11 the window manager hands the focus on by itself once our window is unmapped, and there is
    // no application-level hiding to undo.
    void hideApplication() override {}
    void unhideApplication() override {}

    Outcome openExternal(std::string_view url) override {
        GError* error = nullptr;
        std::string text(url);
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            Outcome status = Outcome::failed(error ? error->message : "cannot open the URL");
            g_clear_error(&error);
            return status;
        }
        return Outcome::ok();
    }

    void emitToPage(std::string_view event, const Json& payload) override {
        if (!view_) {
            return;
        }
        std::string script = "window.__NUBO__ && window.__NUBO__.__dispatch(";
        appendJsonString(script, event);
        script += ", " + payload.dump() + ");";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::filesystem::path configFolder() const override { return g_get_user_config_dir(); }

    bool startsAtLogin() const override { return nubo::shell::startsAtLogin(configFolder()); }

    Outcome setStartAtLogin(bool enabled) override {
        // The entry starts this very executable, wherever it was installed or built.
        std::error_code error;
        std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return Outcome::failed("cannot tell where nubo is installed: " + error.message());
        }
        return nubo::shell::setStartAtLogin(configFolder(), enabled, executable.string());
    }

    void log(std::string_view line) override {
        std::fprintf(stderr, "nubo: %.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }

private:
    struct ActionTarget {
        LinuxPlatform* platform;
        std::string id;
    };

    static int onCommandLine(GApplication* app, GApplicationCommandLine* commandLine, gpointer data);
    static void serveAsset(WebKitURISchemeRequest* request, gpointer data);
    static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
    bool isOwnPage() const;
    void placeWindow(const WindowConfig& config);
    void windowConfigured();
    void reportPlace();

    PlatformOptions options_;
    ShellEvents events_;
    GtkApplication* app_ = nullptr;
    bool started_ = false;
    int exitStatus_ = 0;
    std::string label_;
    GtkWindow* gtkWindow_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<GtkMainWindow> window_;
    std::unique_ptr<SniTray> tray_;
    std::unique_ptr<X11Shortcut> shortcut_;
    std::optional<GlKeptOut> glKeptOut_;
    guint placeTimer_ = 0;
};

int LinuxPlatform::onCommandLine(GApplication* app, GApplicationCommandLine* commandLine, gpointer data) {
    auto* self = static_cast<LinuxPlatform*>(data);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (self->started_) {
        self->events_.relaunched(args);
        return 0;
    }
    self->started_ = true;
    // The window is hidden most of the time; the application must not end with it.
    g_application_hold(app);
    if (Outcome status = self->events_.ready(); !status) {
        std::fprintf(stderr, "nubo: the application could not be run: %s\n", status.error.c_str());
        self->quit(1);
        return 1;
    }
    return 0;
}

Outcome LinuxPlatform::createMainWindow(const WindowConfig& config) {
    label_ = config.label;
    // The page's storage (IndexedDB, local storage) lives in nubo's own folders, apart from any other
    // WebKit application of the user.
    std::filesystem::path dataDir = std::filesystem::path(g_get_user_data_dir()) / "nubo";
    std::filesystem::path cacheDir = std::filesystem::path(g_get_user_cache_dir()) / "nubo";
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    WebKitMemoryPressureSettings* memoryPressure = pageMemoryPressure();
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dataManager,
                                        "memory-pressure-settings", memoryPressure, nullptr));
    webkit_memory_pressure_settings_free(memoryPressure);
    g_object_unref(dataManager);

    std::string scheme(PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serveAsset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so the page gets the storage and crypto APIs of a secure context; CORS-enabled, so its
    // module scripts and fetches of its own assets load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string ownPages = scheme + "://*/*";
    std::string devPages = options_.devOrigin + "/*";
    const char* allowList[] = {ownPages.c_str(), options_.devOrigin.empty() ? nullptr : devPages.c_str(),
                               nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(config.bridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "nubo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::nubo", G_CALLBACK(onPageMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page's console is the application log, so its failures ("Init failed: …") are seen.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, !options_.devOrigin.empty());
    // The page is a list of text with no 3D, video or canvas: drawing it on the CPU costs nothing the user
    // sees, while accelerated compositing keeps layer buffers in both the app and the web process (on a
    // 10,000-task bucket under a software GL: 437 MiB of memory against 287 MiB without).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<LinuxPlatform*>(data)->log(std::string("page loaded: ") +
                                                                    webkit_web_view_get_uri(view));
                         }
                     }),
                     this);

    gtkWindow_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(gtkWindow_, config.title.c_str());
    gtk_window_set_default_size(gtkWindow_, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.minWidth;
    geometry.min_height = config.minHeight;
    gtk_window_set_geometry_hints(gtkWindow_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    placeWindow(config);
    gtk_container_add(GTK_CONTAINER(gtkWindow_), GTK_WIDGET(view_));
    window_ = std::make_unique<GtkMainWindow>(gtkWindow_);

    g_signal_connect(gtkWindow_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<LinuxPlatform*>(data)->events_.closeRequested();
                         return TRUE; // the window is never destroyed while nubo runs
                     }),
                     this);
    g_signal_connect(gtkWindow_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                         static_cast<LinuxPlatform*>(data)->windowConfigured();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(gtkWindow_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         auto* self = static_cast<LinuxPlatform*>(data);
                         if (self->window_) {
                             self->window_->setState(event->new_window_state);
                         }
                         return FALSE;
                     }),
                     this);

    if (config.problem.empty()) {
        webkit_web_view_load_uri(view_, config.url.c_str());
    } else {
        gchar* text = g_markup_escape_text(config.problem.c_str(), -1);
        std::string html = "<!doctype html><meta charset=utf-8><title>nubo</title><body style=\"font: 15px "
                           "sans-serif; margin: 48px\"><h1 style=\"font-size: 20px\">nubo cannot work "
                           "yet</h1><p id=problem>" +
                           std::string(text) + "</p>";
        g_free(text);
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }
    gtk_widget_show_all(GTK_WIDGET(gtkWindow_));
    gtk_window_present(gtkWindow_);
    return Outcome::ok();
}

void LinuxPlatform::placeWindow(const WindowConfig& config) {
    if (!config.savedGeometry) {
        gtk_window_set_position(gtkWindow_, GTK_WIN_POS_CENTER);
        return;
    }
    // The primary monitor first: a window that lies on no monitor now goes there.
    std::vector<WindowGeometry> workAreas;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = -1; i < count; ++i) {
        GdkMonitor* monitor = i < 0 ? primary : gdk_display_get_monitor(display, i);
        if (!monitor || (i >= 0 && monitor == primary)) {
            continue;
        }
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        workAreas.push_back({area.x, area.y, area.width, area.height});
    }
    WindowGeometry place =
        placeOnScreens(*config.savedGeometry, workAreas, config.minWidth, config.minHeight);
    gtk_window_set_default_size(gtkWindow_, place.width, place.height);
    gtk_window_move(gtkWindow_, place.x, place.y);
}

void LinuxPlatform::windowConfigured() {
    // A drag or a resize sends a stream of these; the place is kept once it has settled.
    if (placeTimer_ != 0) {
        g_source_remove(placeTimer_);
    }
    placeTimer_ = g_timeout_add(
        PLACE_SETTLE_MS,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<LinuxPlatform*>(data);
            self->placeTimer_ = 0;
            self->reportPlace();
            return G_SOURCE_REMOVE;
        },
        this);
}

void LinuxPlatform::reportPlace() {
    if (!window_ || !window_->isVisible() || !events_.windowPlaced) {
        return;
    }
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(gtkWindow_));
    GdkWindowState state = gdkWindow ? gdk_window_get_state(gdkWindow) : GdkWindowState(0);
    // Maximised, full-screen and minimised places are the window manager's, not a place to reopen at.
    if (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                 GDK_WINDOW_STATE_TILED)) {
        return;
    }
    WindowGeometry place;
    gtk_window_get_position(gtkWindow_, &place.x, &place.y);
    gtk_window_get_size(gtkWindow_, &place.width, &place.height);
    events_.windowPlaced(place);
}

bool LinuxPlatform::isOwnPage() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr) {
        return false;
    }
    std::string_view text(uri);
    std::string ownPrefix = std::string(PAGE_SCHEME) + "://" + std::string(PAGE_HOST) + "/";
    if (text.starts_with(ownPrefix)) {
        return true;
    }
    return !options_.devOrigin.empty() && text.starts_with(options_.devOrigin + "/");
}

void LinuxPlatform::serveAsset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxPlatform*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view uri(webkit_uri_scheme_request_get_uri(request));
    std::string ownOrigin = std::string(PAGE_SCHEME) + "://" + std::string(PAGE_HOST);
    bool ownHost = uri.starts_with(ownOrigin) &&
                   (uri.size() == ownOrigin.size() ||
                    std::string_view("/?#").find(uri[ownOrigin.size()]) != std::string_view::npos);
    const Asset* asset = ownHost ? resolveAsset(embeddedAssets(), path ? path : "") : nullptr;
    std::optional<std::string> bytes = asset ? decompress(*asset) : std::nullopt;
    if (!bytes) {
        GInputStream* empty = g_memory_input_stream_new();
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(empty);
        return;
    }
    std::string_view mediaType = mediaTypeFor(asset->path);
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
    std::string type(mediaType.substr(0, mediaType.find(';')));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(mediaType).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (type == "text/html") {
        std::string policy = self->options_.contentPolicy(asset->scriptHashes);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

gboolean LinuxPlatform::onPageMessage(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<LinuxPlatform*>(data);
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string message = text ? text : "";
    g_free(text);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    self->events_.pageCall(message, self->isOwnPage() ? PageOrigin::Own : PageOrigin::Foreign,
                           [reply, context](const std::optional<Json>& result, const std::string& error) {
                               if (result) {
                                   std::string json = result->dump();
                                   JSCValue* answer = jsc_value_new_string(context, json.c_str());
                                   webkit_script_message_reply_return_value(reply, answer);
                                   g_object_unref(answer);
                               } else {
                                   webkit_script_message_reply_return_error_message(reply, error.c_str());
                               }
                               webkit_script_message_reply_unref(reply);
                               g_object_unref(context);
                           });
    return TRUE;
}

gboolean LinuxPlatform::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<LinuxPlatform*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool isLinkClick =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    bool primaryButton = webkit_navigation_action_get_mouse_button(action) == 1;
    bool plain = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) == 0;
    bool newTab = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                  (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // A link meant for a new tab opens outside: the shell has exactly one window.
    if (isLinkClick && primaryButton && plain && newTab && uri && isAllowedExternalUrl(uri)) {
        if (Outcome status = self->openExternal(uri); !status) {
            self->log("Cannot open " + std::string(uri) + ": " + status.error);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

} // namespace

std::unique_ptr<Platform> makePlatform(PlatformOptions options, ShellEvents events) {
    return std::make_unique<LinuxPlatform>(std::move(options), std::move(events));
}

} // namespace nubo::shell
