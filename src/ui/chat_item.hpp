#pragma once

#include <gtkmm.h>

#include "ogpt/chat.hpp"
#include "util/error.hpp"

namespace ui {

// One bubble: a framed, word-wrapped text view in a horizontal box.
class ChatItem {
public:
    // With a chat, shows its UserText; with nullptr the item is an (editable, empty) entry.
    explicit ChatItem(const ogpt::Chat* chat);

    Gtk::Box& box() { return box_; }
    Gtk::TextView& textView() { return textView_; }

    util::Error SetText(const std::string& text);
    void Show();
    void Hide();
    void SetCssClass(const std::string& className, const Glib::RefPtr<Gtk::CssProvider>& provider);

private:
    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Frame frame_;
    Gtk::TextView textView_;
};

}  // namespace ui
