/*
 * Shows the app's tray icon and its menu to desktop panels over the D-Bus session bus, using the
 * StatusNotifierItem and dbusmenu interfaces. start() connects to the bus, exports one item object
 * and one menu object whose handlers all receive this SniTray as user data, takes a name unique to
 * the process and registers that name with the StatusNotifierWatcher each time a watcher appears.
 * Property reads are built afresh from config_ on every call. A primary click reaches the
 * activated callback, a clicked menu entry reaches the menuItem callback with that entry's id, and
 * failures after start go to the log callback. In the menu, dbusmenu id 0 is the root and id n
 * stands for config_.menu[n - 1]; an entry with an empty id is drawn as a separator.
 */
#include "linux/sni_tray.h"

#include "accelerator.h"

#include <unistd.h>

namespace nubo::shell {

namespace {

// Introspection data for the item object: GDBus checks incoming calls and property reads against
// it, and onItemCall and onItemProperty answer what it declares. With no writable property here,
// the vtables need no setter.
constexpr const char* ITEM_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Introspection data for the menu object, answered by onMenuCall and onMenuProperty; the method
// and property names must match the strings those handlers compare against.
constexpr const char* MENU_XML = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)XML";

// The menu never changes, so its layout has a single revision.
constexpr guint32 MENU_REVISION = 1;

// Takes its own reference to the first interface before the parsed node is released, so the
// returned info outlives the node and the caller must unref it, as start() does.
GDBusInterfaceInfo* interfaceInfo(const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
}

} // namespace

// Only stores the configuration and callbacks; nothing appears on the bus until start() runs.
SniTray::SniTray(TrayConfig config, std::function<void()> activated,
                 std::function<void(std::string_view)> menuItem, std::function<void(std::string_view)> log)
    : config_(std::move(config)), activated_(std::move(activated)), menuItem_(std::move(menuItem)),
      log_(std::move(log)) {}

// Teardown runs in the reverse order of start(): the watch goes first so onWatcherAppeared can no
// longer be called with this, then the name, then both object registrations so no handler is
// reached with a dangling pointer, and the bus reference last. Each step is guarded because
// start() may never have run or may have stopped partway.
SniTray::~SniTray() {
    if (watcher_) {
        g_bus_unwatch_name(watcher_);
    }
    if (nameOwner_) {
        g_bus_unown_name(nameOwner_);
    }
    if (bus_) {
        if (itemRegistration_) {
            g_dbus_connection_unregister_object(bus_, itemRegistration_);
        }
        if (menuRegistration_) {
            g_dbus_connection_unregister_object(bus_, menuRegistration_);
        }
        g_object_unref(bus_);
    }
}

Outcome SniTray::start() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        Outcome status =
            Outcome::failed(std::string("no session bus: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return status;
    }
    static const GDBusInterfaceVTable itemVtable{onItemCall, onItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuVtable{onMenuCall, onMenuProperty, nullptr, {}};
    GDBusInterfaceInfo* itemInfo = interfaceInfo(ITEM_XML);
    GDBusInterfaceInfo* menuInfo = interfaceInfo(MENU_XML);
    // The registration ids are kept even when a later step fails, so the destructor can undo a
    // partial start.
    itemRegistration_ =
        g_dbus_connection_register_object(bus_, SNI_ITEM_PATH, itemInfo, &itemVtable, this, nullptr, &error);
    // The menu is exported only after the item succeeds; both share one GError, which therefore
    // holds whichever registration failed.
    if (itemRegistration_) {
        menuRegistration_ = g_dbus_connection_register_object(bus_, SNI_MENU_PATH, menuInfo, &menuVtable,
                                                              this, nullptr, &error);
    }
    // The registrations keep their own references to the interface info, so ours are dropped on
    // success and failure alike.
    g_dbus_interface_info_unref(itemInfo);
    g_dbus_interface_info_unref(menuInfo);
    if (!itemRegistration_ || !menuRegistration_) {
        Outcome status =
            Outcome::failed(std::string("cannot export the tray icon: ") + (error ? error->message : ""));
        g_clear_error(&error);
        return status;
    }
    // The well-known name the StatusNotifierItem convention asks for; the watcher is told this name.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // No acquired or lost callbacks are given, so whether the name was granted is not observed;
    // the watcher is still told busName_.
    nameOwner_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                              nullptr, nullptr, nullptr);
    // Panels come and go (a restarted desktop shell starts a new watcher), so registration follows the
    // watcher rather than happening once.
    watcher_ = g_bus_watch_name_on_connection(bus_, SNI_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              onWatcherAppeared, nullptr, this, nullptr);
    // Success means the objects are exported, not that a panel shows the icon: with no watcher
    // yet, the icon appears once one does.
    return Outcome::ok();
}

// Called on the first watch if a watcher already exists and again each time a new one takes the
// name. The call goes to the owner's unique name, and the reply is handled asynchronously so the
// main loop is not blocked.
void SniTray::onWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(
        bus, owner, "/StatusNotifierWatcher", SNI_WATCHER_NAME, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer tray) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
            } else {
                // A refusal is only logged; registration is tried again when a watcher appears
                // next.
                static_cast<SniTray*>(tray)->log_(std::string("The tray did not take the icon: ") +
                                                  error->message);
                g_clear_error(&error);
            }
        },
        self);
}

// Builds the IconPixmap value: one square picture of pictureSize by pictureSize, with the pixel
// bytes reordered from RGBA to ARGB.
GVariant* SniTray::pixmap() const {
    // StatusNotifierItem pictures are ARGB32 in network byte order.
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    // Each pixel moves alpha to the front: bytes {10, 20, 30, 255} become {255, 10, 20, 30}. The i
    // + 3 bound drops a trailing partial pixel instead of reading past the buffer.
    for (std::size_t i = 0; i + 3 < config_.pictureRgba.size(); i += 4) {
        g_variant_builder_add(&bytes, "y", config_.pictureRgba[i + 3]);
        g_variant_builder_add(&bytes, "y", config_.pictureRgba[i]);
        g_variant_builder_add(&bytes, "y", config_.pictureRgba[i + 1]);
        g_variant_builder_add(&bytes, "y", config_.pictureRgba[i + 2]);
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&list, "(iiay)", config_.pictureSize, config_.pictureSize, &bytes);
    return g_variant_builder_end(&list);
}

// Each branch returns a new floating value that GDBus takes over. Title and ToolTip both show
// config_.tooltip.
GVariant* SniTray::onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view name(property);
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        return g_variant_new_string(self->config_.id.c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(self->config_.tooltip.c_str());
    }
    if (name == "Status") {
        return g_variant_new_string("Active");
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (name == "IconPixmap") {
        return self->pixmap();
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        // Empty picture lists say that there is no overlay and no attention picture, instead of
        // failing the read.
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
        GVariant* noPictures = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // The tooltip struct is icon name, pictures, title and body; only the title carries text.
        return g_variant_new("(s@a(iiay)ss)", "", noPictures, self->config_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") {
        // The menu belongs to the secondary click; a primary click toggles the window.
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        return g_variant_new_object_path(SNI_MENU_PATH);
    }
    return g_variant_new_string(""); // the icon, overlay and attention names and the theme path
}

// Each item method is answered with an empty reply, which fits because none of them returns a
// value.
void SniTray::onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The reply goes out before the callback runs, so the panel's call does not wait on whatever
    // toggling the window does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only the primary click acts; the panel draws the menu for the secondary click from dbusmenu.
    if (std::string_view(method) == "Activate") {
        self->activated_();
    }
}

// Returns the a{sv} property map for one dbusmenu id. Callers pass only 0 to config_.menu.size(),
// since id - 1 indexes the menu directly.
GVariant* SniTray::menuItemProperties(int id) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        // Marks the root as a parent so the panel asks for and shows its children as the menu.
        g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&properties);
    }
    const MenuItem& item = config_.menu[static_cast<std::size_t>(id - 1)];
    if (item.id.empty()) {
        g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&properties);
    }
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    // An accelerator that cannot be read is shown without one.
    if (std::optional<Accelerator> accelerator = parseAccelerator(item.accelerator)) {
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
        if (accelerator->control) {
            g_variant_builder_add(&keys, "s", "Control");
        }
        if (accelerator->alt) {
            g_variant_builder_add(&keys, "s", "Alt");
        }
        if (accelerator->shift) {
            g_variant_builder_add(&keys, "s", "Shift");
        }
        if (accelerator->super) {
            g_variant_builder_add(&keys, "s", "Super");
        }
        g_variant_builder_add(&keys, "s", accelerator->key.c_str());
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_add(&shortcut, "as", &keys);
        g_variant_builder_add(&properties, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
    }
    return g_variant_builder_end(&properties);
}

// Only the root has children, so recursion is one level deep. A depth of -1 (unbounded) stays
// non-zero after decrementing and still lists every entry; GetLayout(0, 0) returns the root alone,
// and GetLayout(0, 1) returns the root with entries that have no children.
GVariant* SniTray::menuLayout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < config_.menu.size(); ++i) {
            g_variant_builder_add(&children, "v", menuLayout(static_cast<int>(i + 1), depth - 1));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, menuItemProperties(id), &children);
}

void SniTray::onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view name(method);
    // Accepts the root (0) and every entry id 1 to menu.size(); anything else is rejected or
    // skipped below.
    auto known = [self](gint32 id) {
        return id >= 0 && static_cast<std::size_t>(id) <= self->config_.menu.size();
    };
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        // The requested property names are ignored, so every layout node carries all its
        // properties.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        if (!known(parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "no such menu item");
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", MENU_REVISION, self->menuLayout(parent, depth)));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        // Ids that are not known are left out of the answer instead of failing the whole call.
        while (g_variant_iter_next(ids, "i", &id)) {
            if (known(id)) {
                g_variant_builder_add(&result, "(i@a{sv})", id, self->menuItemProperties(id));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // The property map is built only to read one key from it: it is sunk and released right
        // away, while the looked-up value is a reference of its own that is released after being
        // wrapped. A separator has no label, so asking for one gets the error below.
        GVariant* properties = known(id) ? self->menuItemProperties(id) : nullptr;
        GVariant* value = properties ? g_variant_lookup_value(properties, property, nullptr) : nullptr;
        if (properties) {
            g_variant_unref(g_variant_ref_sink(properties));
        }
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Replied to first, so the menu callback runs after the panel has its answer; id 0 is the
        // root and is never passed on.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (id > 0 && known(id) && std::string_view(event) == "clicked") {
            self->menuItem_(self->config_.menu[static_cast<std::size_t>(id - 1)].id);
        }
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::string> clicked;
        gint32 id = 0;
        const gchar* event = nullptr;
        // Unknown ids are returned as errors while the rest of the batch still counts; clicks are
        // collected and acted on after the reply, in the order they came.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!known(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (id > 0 && std::string_view(event) == "clicked") {
                clicked.push_back(self->config_.menu[static_cast<std::size_t>(id - 1)].id);
            }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const std::string& item : clicked) {
            self->menuItem_(item);
        }
    } else if (name == "AboutToShow") {
        // The menu never changes, so the panel never needs to fetch it again before showing it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        // Nothing needs updating and no id is refused, whatever ids were asked about.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
    }
}

// Version 3 is the dbusmenu protocol version reported to panels.
GVariant* SniTray::onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer) {
    std::string_view name(property);
    if (name == "Version") {
        return g_variant_new_uint32(3);
    }
    if (name == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (name == "Status") {
        return g_variant_new_string("normal");
    }
    // IconThemePath is the only declared property left, answered with an empty list.
    return g_variant_new_strv(nullptr, 0); // IconThemePath
}

} // namespace nubo::shell
