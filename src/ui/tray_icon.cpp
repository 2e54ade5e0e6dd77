#include "ui/tray_icon.hpp"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ui/icon_resources.hpp"
#include "ui/tray.hpp"
#include "ui/window_placement.hpp"
#include "util/print.hpp"


namespace ui {
namespace {

constexpr const char* kIconResource = "/org/orvu/icons/tray.png";

struct RunningTray {
    Tray tray;
    // Started by ShowTrayIcon on the tray's ready task; joined by RunTray once Run returned.
    std::thread menuLoop;
};

std::mutex runningMutex;
RunningTray* running = nullptr;

std::string TrayPicture() {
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
void RunMenuLoop(Tray& tray, const std::map<Tray::ItemId, std::function<void()>>& actions) {
    while (std::optional<Tray::ItemId> clicked = tray.WaitForClick()) {
        auto action = actions.find(*clicked);
        if (action != actions.end()) action->second();
    }
}

}  // namespace

void RunTray(std::function<void()> ready, std::function<void()> exit) {
    RunningTray tray;
    {
        std::lock_guard lock(runningMutex);
        running = &tray;
    }
    tray.tray.Run(std::move(ready), std::move(exit));
    {
        std::lock_guard lock(runningMutex);
        running = nullptr;
    }
    if (tray.menuLoop.joinable()) tray.menuLoop.join();
}

void ShowTrayIcon() {
    std::lock_guard lock(runningMutex);
    if (running == nullptr || running->menuLoop.joinable()) return;
    Tray& tray = running->tray;

    tray.SetIcon(TrayPicture());
    tray.SetTitle("TALVERO");
    tray.SetTooltip("TALVERO - Robot Assistant");

    std::map<Tray::ItemId, std::function<void()>> actions;
    actions[tray.AddItem("Open Orvu AI", "Open Orvu AI")] = MakeWindowForeground;
    tray.AddSeparator();
    actions[tray.AddItem("Show on right", "Show on right")] = MoveWindowToRight;
    actions[tray.AddItem("Show at bottom", "Show at bottom")] = MoveWindowToBottom;
    tray.AddSeparator();
    tray.AddCheckItem("Always On Top", "Always On Top", true);
    tray.AddSeparator();
    actions[tray.AddItem("Quit", "Quit the whole app")] = [&tray] { tray.Quit(); };

    running->menuLoop = std::thread(RunMenuLoop, std::ref(tray), std::move(actions));
}

void StopTray() {
    std::lock_guard lock(runningMutex);
    if (running != nullptr) running->tray.Stop();
}

}  // namespace ui
