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
// Handed to the settings dialogs the toolbar opens, which run it after they stored the edited
// values; returns the save's error. May be unset.
extern std::function<util::Error()> OnRequestSettingsSave;

// Builds the whole frame and shows it. Returns the error when GTK or the window cannot be made.
util::Error Create(const std::string& selectedBotID);
// Destroys the frame (tests and shut-down).
void DestroyFrame();

void SwitchPanel(agents::Agent* agent);
// Shows s in status section 0, 1, 2 or 3; before Create it is printed instead. Section 2 is the
// answer's state ("🤖 READY", "🤔 Thinking..."). Section 3 is for notices (a file that could
// not be read, an item left out): it is in the status row only while it holds text, and an empty
// text takes it away again.
void UpdateStatusBar(const std::string& s, int section);
// Closes the main window as the window manager's close button does.
void Close();
// Brings the main window forward (de-iconified, raised, focused), as asked by a later start
// of the program; startupId is that start's startup-notification id, or empty.
void PresentWindow(const std::string& startupId);

// Runs the GTK main loop until the main window has been closed.
void RunMainLoop();

// The frame's parts; valid between Create and DestroyFrame.
Gtk::Window* MainGtkWindow();
PanelListing& ListingPanel();
PanelSingle& SinglePanel();
// The toolbar button with that label ("Home", "AI Bots", "Settings", ...), and the text shown
// in status section 0, 1, 2 or 3.
Gtk::ToolButton* ToolbarButton(const std::string& label);
std::string StatusText(int section);

void onShowSettingsClick();

}  // namespace ui
