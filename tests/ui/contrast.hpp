#pragma once
// Colours as the style sheet and the theme give them to a widget, and their contrast ratio as
// WCAG 2.1 measures it (3:1 is asked of graphical objects that carry meaning).

#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/main_loop.hpp"

namespace testing_support {

inline double RelativeLuminance(const Gdk::RGBA& colour) {
    auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.get_red()) + 0.7152 * channel(colour.get_green()) +
           0.0722 * channel(colour.get_blue());
}

inline double ContrastRatio(const Gdk::RGBA& a, const Gdk::RGBA& b) {
    const double la = RelativeLuminance(a) + 0.05;
    const double lb = RelativeLuminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// A colour property ("outline-color", "border-top-color", "background-color") of the widget
// in its current state.
inline Gdk::RGBA StyleColour(Gtk::Widget& widget, const std::string& property) {
    GtkStyleContext* context = widget.get_style_context()->gobj();
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), property.c_str(), &colour,
                          nullptr);
    Gdk::RGBA result(colour);
    gdk_rgba_free(colour);
    return result;
}

// The program's style sheet, from the source tree, on one widget, with the theme's transitions
// off while it lives, so that a colour read after Restyle is the one the widget settles on.
class StyleSheetOn {
public:
    explicit StyleSheetOn(Gtk::Widget& widget)
        : settings_(Gtk::Settings::get_default()),
          animations_(settings_->property_gtk_enable_animations()) {
        settings_->property_gtk_enable_animations() = false;
        auto provider = Gtk::CssProvider::create();
        loaded_ = provider->load_from_path(std::string(ORVU_SOURCE_DIR) + "/data/ui.css");
        widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        Restyle();
    }
    ~StyleSheetOn() { settings_->property_gtk_enable_animations() = animations_; }
    StyleSheetOn(const StyleSheetOn&) = delete;
    StyleSheetOn& operator=(const StyleSheetOn&) = delete;

    bool loaded() const { return loaded_; }
    // GTK recomputes styles on the window's next frame, not when a class or state changes.
    static void Restyle() { PumpFor(std::chrono::milliseconds(100)); }

private:
    Glib::RefPtr<Gtk::Settings> settings_;
    bool animations_;
    bool loaded_ = false;
};

}  // namespace testing_support
