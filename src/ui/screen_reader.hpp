#pragma once
// What the program tells assistive technologies beyond what GTK's widgets tell them by
// themselves: names for widgets whose text is not their name, and spoken announcements.

#include <string>
#include <string_view>

#include <gtkmm.h>

namespace ui {

// The longest announcement made from a text that has no short first sentence, in characters.
inline constexpr std::size_t kAnnouncementLength = 200;

// The first sentence of `text` (up to its first ".", "!" or "?" followed by a blank or the
// end, or its first line), or its first kAnnouncementLength characters when that sentence is
// longer; leading and trailing blanks left out. `text` is UTF-8.
std::string AnnouncementOf(std::string_view text);

// Asks the screen reader to speak `text` now, through the "announcement" signal of the
// widget's accessible. Nothing happens for an empty text, or with an accessibility toolkit
// too old to have that signal.
void Announce(Gtk::Widget& widget, const std::string& text);

// The widget's accessible name, set only when it differs: every change is an event the screen
// reader may speak.
void SetAccessibleName(Gtk::Widget& widget, const std::string& name);

}  // namespace ui
