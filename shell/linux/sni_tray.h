#pragma once

// The tray icon as a StatusNotifierItem on the session bus, with its menu exported over dbusmenu, so any
// desktop with a StatusNotifierWatcher (KDE, GNOME with the AppIndicator extension, most panels) shows it.

#include "platform.h"

#include <gio/gio.h>

#include <functional>

namespace nubo::shell {

inline constexpr const char* SNI_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* SNI_MENU_PATH = "/MenuBar";
inline constexpr const char* SNI_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

class SniTray {
public:
    SniTray(TrayConfig config, std::function<void()> activated,
            std::function<void(std::string_view id)> menuItem, std::function<void(std::string_view)> log);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    /// Exports the item and its menu and registers with the watcher, now or whenever one appears.
    Outcome start();

private:
    static void onItemCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer data);
    static GVariant* onItemProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer data);
    static void onMenuCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer data);
    static GVariant* onMenuProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer data);
    static void onWatcherAppeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer data);

    GVariant* pixmap() const;
    GVariant* menuItemProperties(int id) const;
    GVariant* menuLayout(int id, int depth) const;

    TrayConfig config_;
    std::function<void()> activated_;
    std::function<void(std::string_view)> menuItem_;
    std::function<void(std::string_view)> log_;
    GDBusConnection* bus_ = nullptr;
    std::string busName_;
    guint itemRegistration_ = 0;
    guint menuRegistration_ = 0;
    guint nameOwner_ = 0;
    guint watcher_ = 0;
};

} // namespace nubo::shell
