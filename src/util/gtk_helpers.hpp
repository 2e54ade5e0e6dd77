#pragma once
// The shared style sheet and small GTK helpers. GTK main thread only.

#include <string>

#include <gtkmm.h>

namespace util {

// The one CSS provider, loaded from ui/ui.css on the first call (working directory first,
// then beside the executable, then the installed share/orvu/ui/ui.css).
Glib::RefPtr<Gtk::CssProvider> GetCssProvider();
inline constexpr int CssPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;  // 600

// Adds the shared provider to a widget's style context at application priority.
void ApplyCss(Gtk::Widget& widget);

Gtk::Label* NewLabel(const std::string& text);  // managed

}  // namespace util
