#pragma once
// Placing the program's window on the X11 desktop through xdotool, run by the shell. These
// touch no widget and may run on any thread; each waits while its command runs.

#include <string>

namespace ui {

// The id of the program's visible window as xdotool printed it (one trailing line feed
// removed), or the empty text when the search failed.
std::string GetOurWindowPidUbuntu();

// Activates the program's window. Only the first line of the search output is used, and only
// when it is a plain decimal number: anything else would reach the shell as a command.
void MakeWindowForeground();

// Send the window manager's key combinations for "bottom of the screen" and "right half".
void MoveWindowToBottom();
void MoveWindowToRight();

}  // namespace ui
