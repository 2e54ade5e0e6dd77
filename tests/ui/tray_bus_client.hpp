#pragma once
// A client of its own on the session bus for the tray tests: calls methods the way a tray
// host does while the test keeps the GTK main loop turning (the tray serves its objects
// there), and counts the signals it receives.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

namespace testing_support {

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class BusClient {
public:
    BusClient();
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The reply, or nullptr with the error's text in `error`. `parameters` may be floating.
    VariantPtr Call(const std::string& destination, const std::string& path,
                    const std::string& interface, const std::string& method, GVariant* parameters,
                    std::string* error = nullptr);

    // One property of an object, through org.freedesktop.DBus.Properties.Get.
    VariantPtr Property(const std::string& destination, const std::string& path,
                        const std::string& interface, const std::string& name);

    bool NameHasOwner(const std::string& name);

    // Counts the signals of `interface` from any sender, by member name.
    void CountSignals(const std::string& interface);
    int SignalCount(const std::string& member) const;

private:
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::map<std::string, int> signals_;
};

}  // namespace testing_support
