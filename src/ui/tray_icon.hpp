#pragma once
// The program's tray icon: its picture, title, tooltip and menu, and the menu loop that runs
// the menu's actions.
//
// Start-up's start task (never the GTK main thread) calls
//     ui::RunTray(ui::ShowTrayIcon, ui::Close);
// which blocks until "Quit" is chosen, then runs ui::Close and returns. Shut-down after the
// window was closed by other means calls ui::StopTray() so that RunTray returns.

#include <functional>

namespace ui {

// Runs the tray (see Tray::Run) with these ready and exit actions; one tray at a time.
void RunTray(std::function<void()> ready, std::function<void()> exit);

// The tray's ready action: sets the icon, title and tooltip, builds the menu and starts the
// menu loop on a thread of its own; returns at once. Does nothing when no tray runs.
void ShowTrayIcon();

// Ends a running RunTray without its exit action; does nothing when none runs.
void StopTray();

}  // namespace ui
