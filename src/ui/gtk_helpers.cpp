#include "ui/gtk_helpers.hpp"

#include <memory>

#include "util/files.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

// Loads the provider from the first place that has the style sheet; returns the last error.
util::Error loadStyleSheet(const Glib::RefPtr<Gtk::CssProvider>& provider) {
    const std::string exe = util::ExecutableFolder();
    const std::string places[] = {
        "ui/ui.css",
        util::JoinPath(exe, "ui/ui.css"),
        util::CleanPath(exe + "/../share/orvu/ui/ui.css"),
    };
    util::Error last;
    for (const auto& place : places) {
        try {
            if (provider->load_from_path(place)) return std::nullopt;
            last = "cannot load " + place;
        } catch (const Glib::Error& error) {
            last = error.what();
        }
    }
    return last;
}

}  // namespace

Glib::RefPtr<Gtk::CssProvider> GetCssProvider() {
    static Glib::RefPtr<Gtk::CssProvider> cssProvider;
    if (cssProvider) return cssProvider;
    cssProvider = Gtk::CssProvider::create();
    if (util::Error error = loadStyleSheet(cssProvider)) util::Println(*error);
    return cssProvider;
}

void ApplyCss(Gtk::Widget& widget) {
    widget.get_style_context()->add_provider(GetCssProvider(), kCssPriority);
}

Gtk::Label* NewLabel(const std::string& text) {
    return Gtk::make_managed<Gtk::Label>(text);
}

void WrapWhenAllocated(Gtk::TextView& view, Gtk::WrapMode mode) {
    if (view.get_allocated_width() > 1) {
        view.set_wrap_mode(mode);
        return;
    }
    view.set_wrap_mode(Gtk::WRAP_NONE);
    auto first = std::make_shared<sigc::connection>();
    // After the view's own handler, which has set the width its text is laid out at.
    *first = view.signal_size_allocate().connect([&view, mode, first](Gtk::Allocation&) {
        first->disconnect();
        view.set_wrap_mode(mode);
        // The view would lay the text out once for its size and once more to draw it; asking
        // for a place in it lays it out in full at once, and both use that layout.
        Gdk::Rectangle location;
        view.get_iter_location(view.get_buffer()->begin(), location);
    });
}

void ResizeWhenIdle(Gtk::Widget& widget, sigc::connection& pending) {
    if (pending.connected()) return;
    pending = Glib::signal_idle().connect(
        [&widget] {
            // Measuring a widget takes its mark away, so the request below goes all the way up.
            for (Gtk::Widget* marked = &widget; marked != nullptr; marked = marked->get_parent()) {
                int minimum = 0;
                int natural = 0;
                marked->get_preferred_height(minimum, natural);
            }
            widget.queue_resize();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void FreeWhenHidden(Gtk::Window& window, std::function<void()> free) {
    auto freeing = std::make_shared<bool>(false);
    window.signal_hide().connect([free = std::move(free), freeing] {
        if (*freeing) return;
        *freeing = true;
        // Not from inside the window's own signal emission.
        Glib::signal_idle().connect_once(free);
    });
}

}  // namespace ui
