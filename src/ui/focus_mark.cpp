/*
 * Follows the keyboard focus of one widget with a style class on another, which is first given the
 * shared style sheet so the class draws.
 */
#include "ui/focus_mark.hpp"

#include "ui/gtk_helpers.hpp"

namespace ui {

void MarkFocus(Gtk::Widget& focusable, Gtk::Widget& marked) {
    if (auto provider = GetCssProvider()) {
        marked.get_style_context()->add_provider(provider, kCssPriority);
    }
    Gtk::Widget* target = &marked;
    focusable.signal_focus_in_event().connect([target](GdkEventFocus*) {
        target->get_style_context()->add_class(kFocusClass);
        // False lets GTK run the other focus handlers.
        return false;
    });
    focusable.signal_focus_out_event().connect([target](GdkEventFocus*) {
        target->get_style_context()->remove_class(kFocusClass);
        return false;
    });
}

}  // namespace ui
