/*
 * Publishes one tray item and its menu on the session bus, from the GTK main thread. Start takes
 * the session connection, exports the item interface from its introspection XML with a vtable
 * whose getter answers from the stored title, tooltip and pixmap, exports the dbusmenu root, and
 * then asks for a bus name of its own. Acquiring that name starts a watch on the watcher, and each
 * appearance of the watcher sends the registration again. Setters store their value and emit the
 * matching New* signal so hosts read it again; menu additions append children to the root and
 * route activations through Entry records to the click callback. The destructor cancels pending
 * calls and releases the bus ids and objects.
 */
#include "ui/tray_status_item.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "util/print.hpp"

namespace ui {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the watcher's bus name and as the interface name of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Only the item interface is described here; the menu at kMenuPath is exported separately by the
// dbusmenu server.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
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
</node>)xml";

// Counts items started in this process, so two items in one process get distinct bus names, e.g.
// process 4242 gives ...-4242-1, then ...-4242-2.
std::atomic<int> trayCount{0};

GDBusInterfaceInfo* itemInterfaceInfo() {
    // Parsed once and kept for the life of the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

// Returned floating, for the caller to embed in a larger value or hand on; the constructor sinks
// one to keep it.
GVariant* emptyPixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Accepts a null error and frees a non-null one; the error is consumed either way.
std::string takeError(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// Hosts read IconPixmap as ARGB32 in network byte order, not premultiplied, row by row.
// One (width, height, ARGB bytes) entry, made from the decoded pixels.
GVariant* pixmapEntry(int width, int height, GVariant* argb) {
    // The array holds exactly one entry; argb is floating and is taken over by the builder through
    // the @ay format.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", width, height, argb);
    return g_variant_builder_end(&builder);
}

// Returns a floating a(iiay) with one ARGB entry, or nullptr with failure holding the loader's
// message.
GVariant* pixmapsFromPng(const std::string& png, std::string& failure) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // The decode counts only if both the write and the close succeed; a failed write skips the
    // close through the short circuit.
    bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                           png.size(), &error) &&
                   gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!decoded || pixbuf == nullptr) {
        if (decoded) gdk_pixbuf_loader_close(loader, nullptr);
        failure = takeError(error);
        g_object_unref(loader);
        return nullptr;
    }
    // The pixbuf belongs to the loader, so it takes its own reference before the loader is
    // released.
    g_object_ref(pixbuf);
    g_object_unref(loader);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // The output always has 4 bytes per pixel whatever the source layout: 512 x 512 gives 512 *
    // 512 * 4 = 1,048,576 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;

    // The in-place path needs alpha, four channels and rows without padding, so the pixels form
    // one contiguous run of exactly size bytes.
    if (alpha && channels == 4 && stride == width * 4) {
        // RGBA rows without padding turn into ARGB where they are, and the message takes the
        // decoded buffer as it is: one copy of the pixels at a time instead of three, which
        // keeps the start's peak memory a megabyte lower for the 512 x 512 picture.
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Rotates each pixel's bytes right by one: R,G,B,A becomes A,R,G,B, e.g. 10,20,30,255
        // becomes 255,10,20,30.
        for (guchar* p = pixels; p < pixels + size; p += 4) {
            const guchar r = p[0], g = p[1], b = p[2];
            p[0] = p[3];
            p[1] = r;
            p[2] = g;
            p[3] = b;
        }
        // The variant takes over the extra pixbuf reference and drops it through g_object_unref
        // once the bytes are no longer needed, so no unref follows on this path.
        return pixmapEntry(width, height,
                           g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, pixels, size, TRUE,
                                                   g_object_unref, pixbuf));
    }

    // Any other layout, such as RGB without alpha or padded rows, is copied pixel by pixel into a
    // new buffer, stepping rows by stride and pixels by channels.
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb(size);
    std::size_t out = 0;
    for (int y = 0; y < height; ++y) {
        const guchar* p = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels) {
            // Without alpha every pixel is opaque.
            argb[out++] = alpha ? p[3] : 0xff;
            argb[out++] = p[0];
            argb[out++] = p[1];
            argb[out++] = p[2];
        }
    }
    g_object_unref(pixbuf);
    // The fixed array copies argb, so the vector may go out of scope right after.
    return pixmapEntry(
        width, height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar)));
}

}  // namespace

// Starts with an empty pixmap list, so IconPixmap can be answered before any SetIcon; the root
// exists before Start, so menu items can be added before or after it.
TrayStatusItem::TrayStatusItem(FnClicked onClicked)
    : onClicked_(std::move(onClicked)),
      iconPixmap_(g_variant_ref_sink(emptyPixmaps())),
      root_(dbusmenu_menuitem_new()),
      cancellable_(g_cancellable_new()) {}

TrayStatusItem::~TrayStatusItem() {
    // Cancelling first turns a pending watcher registration into a cancelled reply, which
    // onRegistered drops without touching this object.
    g_cancellable_cancel(cancellable_.get());
    if (watcherWatchId_ != 0) g_bus_unwatch_name(watcherWatchId_);
    if (ownerId_ != 0) g_bus_unown_name(ownerId_);
    if (registrationId_ != 0) {
        g_dbus_connection_unregister_object(connection_.get(), registrationId_);
    }
    // Handlers are disconnected before the Entry records they point to are freed along with
    // entries_.
    for (const auto& entry : entries_) g_signal_handler_disconnect(entry->item, entry->handler);
    server_.reset();  // unexports the menu
    root_.reset();
}

void TrayStatusItem::Start() {
    // Once a connection is held, further calls return at once, even if the export then failed.
    if (connection_) return;
    GError* error = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_) {
        util::LogEntry("Tray: no session bus, running without a tray icon: " + takeError(error));
        return;
    }

    // Static so that the table outlives the registration; this is passed as the user data to both
    // handlers.
    static const GDBusInterfaceVTable vtable = {
        &TrayStatusItem::onMethodCall, &TrayStatusItem::onGetProperty, nullptr, {}};
    registrationId_ = g_dbus_connection_register_object(
        connection_.get(), kItemPath, itemInterfaceInfo(), &vtable, this, nullptr, &error);
    // Without a registration there is no menu server or bus name, and emitSignal stays silent.
    if (registrationId_ == 0) {
        util::LogEntry("Tray: could not export the tray icon: " + takeError(error));
        return;
    }

    server_.reset(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(server_.get(), root_.get());

    // Pid plus the per-process count give a name no other item on the bus uses, e.g.
    // org.kde.StatusNotifierItem-4242-1.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(++trayCount);
    // Ownership arrives asynchronously; the watcher is looked for only after the name is acquired,
    // since the registration hands over this name.
    ownerId_ = g_bus_own_name_on_connection(
        connection_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        &TrayStatusItem::onNameAcquired, &TrayStatusItem::onNameLost, this, nullptr);
}

void TrayStatusItem::SetIcon(const std::string& pngBytes) {
    std::string failure;
    GVariant* pixmaps = pixmapsFromPng(pngBytes, failure);
    if (pixmaps == nullptr) {
        util::LogEntry("Tray: could not decode the icon: " + failure);
        return;
    }
    // Releases the previous pixmap; earlier property readers hold references of their own.
    iconPixmap_.reset(g_variant_ref_sink(pixmaps));
    emitSignal("NewIcon");
}

void TrayStatusItem::SetTitle(const std::string& title) {
    title_ = title;
    emitSignal("NewTitle");
}

void TrayStatusItem::SetTooltip(const std::string& tooltip) {
    tooltip_ = tooltip;
    emitSignal("NewToolTip");
}

DbusmenuMenuitem* TrayStatusItem::appendMenuItem(const std::string& title,
                                                 const std::string& tooltip) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, title.c_str());
    // The menu protocol has no tooltips; its accessible description is the nearest thing.
    if (!tooltip.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_ACCESSIBLE_DESC,
                                       tooltip.c_str());
    }
    dbusmenu_menuitem_child_append(root_.get(), item);
    g_object_unref(item);  // the root holds it now
    // The pointer stays valid as long as the root keeps the child.
    return item;
}

void TrayStatusItem::connectClicks(DbusmenuMenuitem* item, int id) {
    // Each Entry lives on the heap, so its address, the handler's data, stays put when entries_
    // grows.
    auto entry = std::make_unique<Entry>(Entry{this, id, item, 0});
    entry->handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                      G_CALLBACK(&TrayStatusItem::onItemActivated), entry.get());
    entries_.push_back(std::move(entry));
}

void TrayStatusItem::AddItem(int id, const std::string& title, const std::string& tooltip) {
    connectClicks(appendMenuItem(title, tooltip), id);
}

void TrayStatusItem::AddCheckItem(int id, const std::string& title, const std::string& tooltip,
                                  bool checked) {
    DbusmenuMenuitem* item = appendMenuItem(title, tooltip);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
    // The toggle state is set only here, at creation; clicks are reported like those of a plain
    // item.
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    connectClicks(item, id);
}

void TrayStatusItem::AddSeparator() {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    dbusmenu_menuitem_child_append(root_.get(), item);
    g_object_unref(item);
}

void TrayStatusItem::emitSignal(const char* name) {
    // Before a successful export nothing is signalled; the new value is still stored and is read
    // whenever a host asks.
    if (registrationId_ == 0) return;
    // A null destination broadcasts the signal to any listener.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, name,
                                  nullptr, nullptr);
}

// Each call builds a fresh value; the fixed answers describe an active application item whose menu
// lives at kMenuPath.
GVariant* TrayStatusItem::property(const char* name) const {
    auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
    if (is("Category")) return g_variant_new_string("ApplicationStatus");
    if (is("Id")) return g_variant_new_string("orvu");
    if (is("Title")) return g_variant_new_string(title_.c_str());
    if (is("Status")) return g_variant_new_string("Active");
    if (is("WindowId")) return g_variant_new_int32(0);
    // A new reference to the stored pixmap, handed to the caller.
    if (is("IconPixmap")) return g_variant_ref(iconPixmap_.get());
    if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return emptyPixmaps();
    if (is("ToolTip")) {
        // The title is shown as plain text; hosts may read the description as markup.
        return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), tooltip_.c_str(), "");
    }
    // Tells hosts to open the menu instead of calling Activate.
    if (is("ItemIsMenu")) return g_variant_new_boolean(TRUE);
    if (is("Menu")) return g_variant_new_object_path(kMenuPath);
    // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName.
    return g_variant_new_string("");
}

void TrayStatusItem::registerWithWatcher() {
    // Sent with the default timeout and the item's cancellable; the watcher receives the bus name,
    // not the object path.
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &TrayStatusItem::onRegistered, this);
}

void TrayStatusItem::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                  const char*, GVariant*, GDBusMethodInvocation* invocation,
                                  gpointer) {
    // The item is all menu: clicks, scrolling and context requests need no answer but "done".
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayStatusItem::onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                        const char* name, GError**, gpointer self) {
    return static_cast<TrayStatusItem*>(self)->property(name);
}

void TrayStatusItem::onNameAcquired(GDBusConnection* connection, const char*, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    // Acquiring the name again must not start a second watch.
    if (item->watcherWatchId_ != 0) return;
    item->watcherWatchId_ = g_bus_watch_name_on_connection(
        connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &TrayStatusItem::onWatcherAppeared,
        &TrayStatusItem::onWatcherVanished, self, nullptr);
}

void TrayStatusItem::onNameLost(GDBusConnection*, const char* name, gpointer) {
    util::LogEntry(std::string("Tray: lost the bus name ") + name + "; the tray icon is gone");
}

void TrayStatusItem::onWatcherAppeared(GDBusConnection*, const char*, const char*, gpointer self) {
    // Each appearance registers again, so a restarted watcher also learns of the item.
    static_cast<TrayStatusItem*>(self)->registerWithWatcher();
}

void TrayStatusItem::onWatcherVanished(GDBusConnection*, const char*, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    // Logged once for the item's life, however often the watcher comes and goes.
    if (item->toldNoWatcher_) return;
    item->toldNoWatcher_ = true;
    util::LogEntry(
        "Tray: no StatusNotifierWatcher on the session bus, running without a tray icon until "
        "one appears");
}

// The reply carries nothing needed; only failures are logged.
void TrayStatusItem::onRegistered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // A cancelled call belongs to an item that no longer exists.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    util::LogEntry("Tray: the StatusNotifierWatcher refused the tray icon: " + takeError(error));
}

void TrayStatusItem::onItemActivated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // Runs the click callback on the main thread; the tray's callback only queues the id there.
    entry->owner->onClicked_(entry->id);
}

}  // namespace ui
