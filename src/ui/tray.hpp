#pragma once
// The tray facility: an icon with a menu on the desktop's tray, shown as a StatusNotifierItem
// on the session bus. Every operation may be called from any thread; the D-Bus objects live
// on the GTK main thread, where this hands its work through the main-loop queue.
//
// Clicks on menu items wait in the tray's click queue until WaitForClick takes them, one at
// a time and in click order: the thread that calls WaitForClick is the tray's action runner.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ui {

class TrayStatusItem;

class Tray {
public:
    using Action = std::function<void()>;
    using ItemId = int;

    Tray();
    // Only after Run has returned, or when it never ran.
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Sets the tray up on the GTK main thread, runs `ready` on a thread of its own, then blocks
    // until Quit; runs `exit`, takes the tray off the bus and returns. Not on the GTK main
    // thread, which must keep running its loop meanwhile. When there is no tray host the tray
    // says so once in the log and Run still waits for Quit.
    void Run(Action ready, Action exit);

    // Asks Run to go on to its exit action. Only the first request counts.
    void Quit();
    // Ends Run without its exit action (for shut-down after the window closed by itself).
    void Stop();

    void SetIcon(std::string pngBytes);
    void SetTitle(std::string title);
    void SetTooltip(std::string tooltip);
    ItemId AddItem(std::string title, std::string tooltip);
    ItemId AddCheckItem(std::string title, std::string tooltip, bool checked);
    void AddSeparator();

    // Blocks until an item is clicked and returns its id; nullopt once Run has ended.
    std::optional<ItemId> WaitForClick();

private:
    struct Shared;
    void post(std::function<void(TrayStatusItem&)> work);

    std::shared_ptr<Shared> shared_;
};

}  // namespace ui
