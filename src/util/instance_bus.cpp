/*
 * Connects a running instance and later starts through the session bus, using GIO. InstanceService
 * asks the bus for the folder's name without queueing. Once the connection arrives, it registers
 * an object that serves Activate, answers each call at once and then hands it to the stored
 * present callback. Callbacks find the State through the user-data pointer, which stays fixed
 * because the State lives on the heap. AskInstanceToPresent, used by a later start, calls Activate
 * on the same name and retries every 100 ms while no owner appears to be in place.
 */
#include "util/instance_bus.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gio/gio.h>

#include "util/print.hpp"

namespace util {
namespace {

constexpr const char* kObjectPath = "/org/orvu/Instance";
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// The introspection XML is parsed once, on the first call, and kept for the life of the process;
// its only interface is element 0.
GDBusInterfaceInfo* interfaceInfo() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards; a null
// error gives "unknown error".
std::string takeError(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Whether the name may simply have no owner yet: the instance is still starting.
bool notThereYet(const GError* error) {
    // Unknown object and unknown method are retried like a missing owner, so an owner that has the
    // name but has not registered Activate is asked again until the deadline.
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

}  // namespace

std::string InstanceBusName(const std::string& configFolder) {
    // When realpath fails, for example because the folder does not exist, the text as given is
    // hashed instead, so two spellings of a missing folder give two names.
    char* canonical = realpath(configFolder.c_str(), nullptr);
    const std::string path = canonical != nullptr ? canonical : configFolder;
    std::free(canonical);
    // The SHA-256 digest is 64 hex digits; only the first 40 are used in the name.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), -1);
    // An element of a bus name must not begin with a digit, hence the letter in front.
    std::string name = std::string("org.orvu.Instance.F") + std::string(digest, 40);
    g_free(digest);
    return name;
}

struct InstanceService::State {
    FnPresent present;
    std::string name;
    // ownerId comes from g_bus_own_name; registrationId stays 0 until the object is registered,
    // and the destructor uses 0 to skip unregistering.
    guint ownerId = 0;
    guint registrationId = 0;
    // A reference of our own, held so that the destructor can unregister the object on it.
    GDBusConnection* connection = nullptr;
    bool owned = false;

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
        // The vtable serves only Activate, so every call that arrives here is treated as Activate
        // without checking the method name.
        auto* self = static_cast<State*>(data);
        GVariant* platformData = nullptr;
        g_variant_get(parameters, "(@a{sv})", &platformData);
        const gchar* startupId = nullptr;
        // "&s" borrows the string from platformData, so it is copied into id before the unref; a
        // missing key leaves startupId null and gives the empty text.
        g_variant_lookup(platformData, "desktop-startup-id", "&s", &startupId);
        const std::string id = startupId != nullptr ? startupId : "";
        g_variant_unref(platformData);
        // The reply is sent before present runs, so the caller is not kept waiting by the window
        // work.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->present(id);
    }

    static void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->connection = G_DBUS_CONNECTION(g_object_ref(connection));
        // Static, because the vtable pointer must stay valid for as long as the object is
        // registered.
        static const GDBusInterfaceVTable vtable = {&State::onMethodCall, nullptr, nullptr, {}};
        GError* error = nullptr;
        self->registrationId = g_dbus_connection_register_object(
            connection, kObjectPath, interfaceInfo(), &vtable, self, nullptr, &error);
        if (self->registrationId == 0) {
            LogEntry("Instance: could not offer Activate on the session bus: " + takeError(error));
        }
    }

    static void onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<State*>(data)->owned = true;
    }

    // Also called when there is no session bus at all (connection is null).
    static void onNameLost(GDBusConnection* connection, const gchar* name, gpointer data) {
        auto* self = static_cast<State*>(data);
        // With G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, another process holding the name leads here at
        // once rather than to a place in the queue.
        self->owned = false;
        LogEntry(std::string("Instance: ") +
                 (connection == nullptr ? "no session bus; later starts cannot reach this one"
                                        : std::string("the bus name ") + name + " is not ours"));
    }
};

InstanceService::InstanceService(const std::string& configFolder, FnPresent present)
    : state_(std::make_unique<State>()) {
    state_->present = std::move(present);
    state_->name = InstanceBusName(configFolder);
    state_->ownerId = g_bus_own_name(
        G_BUS_TYPE_SESSION, state_->name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &State::onBusAcquired, &State::onNameAcquired, &State::onNameLost, state_.get(), nullptr);
}

InstanceService::~InstanceService() {
    // No callback runs after g_bus_unown_name has returned.
    g_bus_unown_name(state_->ownerId);
    // Unregisters on the connection reference taken in onBusAcquired, then drops that reference.
    if (state_->registrationId != 0) {
        g_dbus_connection_unregister_object(state_->connection, state_->registrationId);
    }
    if (state_->connection != nullptr) g_object_unref(state_->connection);
}

bool InstanceService::Owned() const {
    // False right after construction, because the name arrives asynchronously through the main
    // loop.
    return state_->owned;
}

PresentOutcome AskInstanceToPresent(const std::string& configFolder, int waitMs,
                                    std::string* failure) {
    GError* error = nullptr;
    // The shared session connection, returned with a reference that is dropped before returning.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = takeError(error);  // frees the error
        if (failure != nullptr) *failure = std::move(text);
        return PresentOutcome::NoBus;
    }
    const std::string name = InstanceBusName(configFolder);
    // With waitMs 0 or less, a single call is made and any failure ends the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    PresentOutcome outcome = PresentOutcome::NoAnswer;
    for (;;) {
        GVariantBuilder platformData;
        // The builder is set up again on every attempt, because g_variant_new ends the builder it
        // reads.
        g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
        // The launcher's startup notification, so the window manager lets the window forward.
        if (const char* startupId = std::getenv("DESKTOP_STARTUP_ID")) {
            g_variant_builder_add(&platformData, "{sv}", "desktop-startup-id",
                                  g_variant_new_string(startupId));
        }
        GVariant* reply =
            g_dbus_connection_call_sync(bus, name.c_str(), kObjectPath, kInterface, "Activate",
                                        g_variant_new("(a{sv})", &platformData), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            outcome = PresentOutcome::Presented;
            break;
        }
        // Retries only while the error looks like "owner not there yet" and the deadline has not
        // passed; any other error, or a late one, ends with NoAnswer and its message.
        const bool retry = notThereYet(error) && std::chrono::steady_clock::now() < deadline;
        if (!retry) {
            if (failure != nullptr) *failure = error->message;
            g_clear_error(&error);
            break;
        }
        g_clear_error(&error);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return outcome;
}

}  // namespace util
