#pragma once
// The program's tray icon: its picture, title, tooltip and menu, and the menu loop that runs
// the menu's actions.
//
// Start-up creates it before the start task begins; the start task (never the GTK main thread)
// calls Run, which blocks until "Quit" is chosen, then runs the exit action and returns.
// Shut-down after the window was closed by other means calls Stop and joins the start task.

#include <functional>
#include <thread>

#include "ui/tray.hpp"

namespace ui {

class TrayIcon {
public:
    // `exit` runs on the thread of Run once "Quit" is chosen.
    explicit TrayIcon(std::function<void()> exit);
    // Only after Run has returned, or when it never ran.
    ~TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Puts the icon and its menu up and runs the menu loop on a thread of its own until Quit
    // or Stop (see Tray::Run); joins the menu loop before it returns. Once per icon.
    void Run();

    // Ends Run without its exit action. Also before Run has begun: Run then returns at once.
    void Stop();

private:
    // Run's ready action, on a thread of the tray's.
    void show();

    Tray tray_;
    std::function<void()> exit_;
    // Started by show; joined by Run once the tray has ended.
    std::thread menuLoop_;
};

}  // namespace ui
