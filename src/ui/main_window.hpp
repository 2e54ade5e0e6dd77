#pragma once
// The frame of the user interface: the one top-level window with its toolbar, status row and
// the two panels. GTK main thread only, except UpdateStatusBar and Close, which hand their
// work to the main loop when called from another thread.

#include <functional>
#include <string>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "util/error.hpp"
#include "util/settings.hpp"

namespace ui {

class PanelListing;
class PanelSingle;

// The process-wide settings record, set by start-up before Create.
extern util::OrvuSettings* AppSettings;
// Called by the settings dialog after it stored the edited values; may be unset.
extern std::function<void()> OnRequestSettingsSave;

// Builds the whole frame and shows it. Returns the error when GTK or the window cannot be made.
util::Error Create(const std::string& selectedBotID);
// Destroys the frame (tests and shut-down).
void DestroyFrame();

void SwitchPanel(agents::Agent* agent);
void UpdateStatusBar(const std::string& s, int section);
// Closes the main window as the window manager's close button does.
void Close();

// Runs the GTK main loop until the main window has been closed.
void RunMainLoop();

// The frame's parts; valid between Create and DestroyFrame.
Gtk::Window* MainGtkWindow();
PanelListing& ListingPanel();
PanelSingle& SinglePanel();
// The toolbar button with that label ("Home", "AI Bots", "Settings", ...), and the text shown
// in status section 0, 1 or 2.
Gtk::ToolButton* ToolbarButton(const std::string& label);
std::string StatusText(int section);

void onShowSettingsClick();

}  // namespace ui
