#pragma once
// A visible focus indicator for widgets whose theme shows focus by the caret alone, or not
// at all: the style sheet draws the class "has_focus".

#include <gtkmm.h>

namespace ui {

inline constexpr const char* kFocusClass = "has_focus";

// While `focusable` has the keyboard focus, `marked` (the widget around it that draws the
// border, or the widget itself) carries the class "has_focus" and the shared style sheet.
// `marked` must live as long as `focusable`'s signal handlers can run.
void MarkFocus(Gtk::Widget& focusable, Gtk::Widget& marked);

}  // namespace ui
