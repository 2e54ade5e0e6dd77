#include "ui/tray_icon.hpp"

#include <gio/gio.h>

#include <map>
#include <string>
#include <thread>

#include "ui/icon_resources.hpp"
#include "ui/window_placement.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

constexpr const char* kIconResource = "/org/orvu/icons/tray.png";

std::string trayPicture() {
    GError* error = nullptr;
    GBytes* bytes = g_resource_lookup_data(icons_get_resource(), kIconResource,
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (bytes == nullptr) {
        util::LogEntry(std::string("Tray: no tray picture: ") + error->message);
        g_error_free(error);
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string png(data, size);
    g_bytes_unref(bytes);
    return png;
}

// The tray's action runner: one action at a time, in click order, for the rest of the tray's
// life. Clicks on items without an action ("Always On Top") are taken and dropped.
void runMenuLoop(Tray& tray, const std::map<Tray::ItemId, std::function<void()>>& actions) {
    while (std::optional<Tray::ItemId> clicked = tray.WaitForClick()) {
        auto action = actions.find(*clicked);
        if (action != actions.end()) action->second();
    }
}

}  // namespace

TrayIcon::TrayIcon(std::function<void()> exit) : exit_(std::move(exit)) {}

void TrayIcon::Run() {
    tray_.Run([this] { show(); }, exit_);
    // The ready action, and with it the start of the menu loop, has ended before Run returns.
    if (menuLoop_.joinable()) menuLoop_.join();
}

void TrayIcon::Stop() {
    tray_.Stop();
}

void TrayIcon::show() {
    tray_.SetIcon(trayPicture());
    tray_.SetTitle("TALVERO");
    tray_.SetTooltip("TALVERO - Robot Assistant");

    std::map<Tray::ItemId, std::function<void()>> actions;
    actions[tray_.AddItem("Open Orvu AI", "Open Orvu AI")] = MakeWindowForeground;
    tray_.AddSeparator();
    actions[tray_.AddItem("Show on right", "Show on right")] = MoveWindowToRight;
    actions[tray_.AddItem("Show at bottom", "Show at bottom")] = MoveWindowToBottom;
    tray_.AddSeparator();
    tray_.AddCheckItem("Always On Top", "Always On Top", true);
    tray_.AddSeparator();
    actions[tray_.AddItem("Quit", "Quit the whole app")] = [this] { tray_.Quit(); };

    menuLoop_ = std::thread(runMenuLoop, std::ref(tray_), std::move(actions));
}

}  // namespace ui
