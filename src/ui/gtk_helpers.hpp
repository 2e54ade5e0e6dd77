#pragma once
// The shared style sheet and small GTK helpers. GTK main thread only.

#include <functional>
#include <string>

#include <gtkmm.h>

namespace ui {

// The one CSS provider, loaded from ui/ui.css on the first call (working directory first,
// then beside the executable, then the installed share/orvu/ui/ui.css).
Glib::RefPtr<Gtk::CssProvider> GetCssProvider();
inline constexpr int kCssPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;  // 600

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

// GTK 3 loses a resize that is asked for while the window is being allocated, and leaves the
// widget and its containers marked as waiting for one, so that later requests from inside
// stop there as well. This asks again for `widget` once the main loop is idle, after clearing
// those marks. `pending` holds the request (one at a time); its owner disconnects it.
void ResizeWhenIdle(Gtk::Widget& widget, sigc::connection& pending);

// For a window that owns itself: runs `free` once, on the loop's next turn after the window was
// first hidden (closed by the window manager, by Escape or by the code), which ends its life.
void FreeWhenHidden(Gtk::Window& window, std::function<void()> free);

}  // namespace ui
