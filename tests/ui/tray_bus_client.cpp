/*
 * Implements the tray tests' session-bus client. The constructor opens a connection of the
 * client's own. Method calls go out asynchronously and their replies are awaited by pumping the
 * GTK main loop, so the tray, serving from that loop in the same process, can answer while the
 * test waits. Property reads and NameHasOwner are built on Call. A signal subscription tallies the
 * signals it receives by member name into a map that SignalCount reads.
 */
#include "tray_bus_client.hpp"

#include <stdexcept>

#include "support/main_loop.hpp"

namespace testing_support {
namespace {

// OnReply fills this in; Call waits on done, and reply stays null whenever error holds text.
struct PendingCall {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
};

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    // On failure call_finish returns null and sets error, whose message is copied before the
    // GError is freed.
    call->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error) {
        call->error = error->message;
        g_error_free(error);
    }
    call->done = true;
}

}  // namespace

BusClient::BusClient() {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // A new connection rather than the shared one, so the client has a unique name apart from
        // the one the tray uses in this process.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    // A missing bus address and a failed connect both end here, and the throw makes a test without
    // a session bus fail with a readable message.
    if (!connection_) {
        std::string message = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        throw std::runtime_error("tray tests need a session bus (dbus-run-session): " + message);
    }
}

BusClient::~BusClient() {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

VariantPtr BusClient::Call(const std::string& destination, const std::string& path,
                           const std::string& interface, const std::string& method,
                           GVariant* parameters, std::string* error) {
    // Outlives this call if the reply is late: the callback then still has somewhere to write.
    auto* call = new PendingCall;
    g_dbus_connection_call(connection_, destination.c_str(), path.c_str(), interface.c_str(),
                           method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, OnReply, call);
    // Waits 10 seconds, longer than the 5000 ms call timeout, so a slow call normally returns with
    // a timeout error first; if this wait gives up, the PendingCall is left allocated for the late
    // callback.
    if (!PumpUntil([call] { return call->done; }, std::chrono::seconds(10))) {
        if (error) *error = "no reply";
        return nullptr;
    }
    // The reply is moved into its owning pointer before the PendingCall is deleted.
    VariantPtr reply(call->reply);
    if (error) *error = call->error;
    delete call;
    return reply;
}

VariantPtr BusClient::Property(const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& name) {
    VariantPtr reply = Call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get answers with a tuple holding one variant; "(v)" unwraps it into a new reference, which
    // the returned pointer owns.
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

bool BusClient::NameHasOwner(const std::string& name) {
    VariantPtr reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    // A failed call leaves owned FALSE, so a bus error reads as "not owned".
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

void BusClient::CountSignals(const std::string& interface) {
    // Sender, member, path and arg0 are left null to match anything. The client is passed as user
    // data, so it must outlive the subscription, which the destructor removes.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, interface.c_str(), nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
           gpointer self) { ++static_cast<BusClient*>(self)->signals_[member]; },
        this, nullptr);
}

int BusClient::SignalCount(const std::string& member) const {
    auto found = signals_.find(member);
    // A member never received counts as 0.
    return found == signals_.end() ? 0 : found->second;
}

}  // namespace testing_support
