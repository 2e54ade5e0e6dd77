#pragma once
// The shared style sheet and small GTK helpers. GTK main thread only.

#include <string>

#include <gtkmm.h>

namespace ui {

// The one CSS provider, loaded from ui/ui.css on the first call (working directory first,
// then beside the executable, then the installed share/orvu/ui/ui.css).
Glib::RefPtr<Gtk::CssProvider> GetCssProvider();
inline constexpr int CssPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;  // 600

// Adds the shared provider to a widget's style context at application priority.
void ApplyCss(Gtk::Widget& widget);

Gtk::Label* NewLabel(const std::string& text);  // managed

// Gives a text view `mode` once it has its first size. A text view lays out the line of its
// cursor when it is realized, which comes before its first allocation, at a width of one
// pixel: a wrapped paragraph of a few kilobytes would be broken after every character (over
// half a second for 4 KB). Unwrapped until then, that early layout is a single line. For views
// in a scrolled window: elsewhere the unwrapped text would make the first size asked for as
// wide as the text.
void WrapWhenAllocated(Gtk::TextView& view, Gtk::WrapMode mode);

}  // namespace ui
