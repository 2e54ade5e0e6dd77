#pragma once
// The tray's objects on the session bus: an org.kde.StatusNotifierItem at /StatusNotifierItem
// under a name of its own, registered with the org.kde.StatusNotifierWatcher (again whenever
// a watcher appears), and its menu exported with libdbusmenu-glib at /MenuBar. Both libraries
// deliver their calls on the default main context, so this lives on the GTK main thread.

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class TrayStatusItem {
public:
    using FnClicked = std::function<void(int itemId)>;

    explicit TrayStatusItem(FnClicked onClicked);
    // Takes everything off the bus.
    ~TrayStatusItem();
    TrayStatusItem(const TrayStatusItem&) = delete;
    TrayStatusItem& operator=(const TrayStatusItem&) = delete;

    // Exports the item and its menu and looks for a watcher. Failures are logged; the item
    // then simply stays invisible.
    void Start();

    // An icon that cannot be decoded is logged and leaves the previous one.
    void SetIcon(const std::string& pngBytes);
    void SetTitle(const std::string& title);
    void SetTooltip(const std::string& tooltip);
    void AddItem(int id, const std::string& title, const std::string& tooltip);
    void AddCheckItem(int id, const std::string& title, const std::string& tooltip, bool checked);
    void AddSeparator();

    // The bus name the item is registered under ("" before Start).
    const std::string& BusName() const { return busName_; }

private:
    struct GObjectUnref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    struct VariantUnref {
        void operator()(GVariant* variant) const { g_variant_unref(variant); }
    };
    template <typename T>
    using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
    using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

    // One menu entry's click handler; its address is the handler's data.
    struct Entry {
        TrayStatusItem* owner;
        int id;
        DbusmenuMenuitem* item;
        gulong handler;
    };

    DbusmenuMenuitem* appendMenuItem(const std::string& title, const std::string& tooltip);
    void connectClicks(DbusmenuMenuitem* item, int id);
    void emitSignal(const char* name);
    GVariant* property(const char* name) const;
    void registerWithWatcher();

    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError** error, gpointer self);
    static void onNameAcquired(GDBusConnection*, const char*, gpointer self);
    static void onNameLost(GDBusConnection*, const char*, gpointer self);
    static void onWatcherAppeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void onWatcherVanished(GDBusConnection*, const char*, gpointer self);
    static void onRegistered(GObject* source, GAsyncResult* result, gpointer self);
    static void onItemActivated(DbusmenuMenuitem*, guint timestamp, gpointer entry);

    FnClicked onClicked_;
    std::string title_;
    std::string tooltip_;
    VariantPtr iconPixmap_;

    GObjectPtr<DbusmenuMenuitem> root_;
    std::vector<std::unique_ptr<Entry>> entries_;
    GObjectPtr<DbusmenuServer> server_;

    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancellable_;
    std::string busName_;
    guint registrationId_ = 0;
    guint ownerId_ = 0;
    guint watcherWatchId_ = 0;
    bool toldNoWatcher_ = false;
};

}  // namespace ui
