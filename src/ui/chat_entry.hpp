#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "ui/chat_item.hpp"

namespace ui {

// The text area in which the user types a query.
class ChatEntry {
public:
    ChatEntry();
    Gtk::Box& Create();  // the entry's box, handed to the form
    Gtk::Box& box() { return box_; }
    Gtk::TextView& textView();

    void GrabFocus();
    std::string LatestQuery() const;
    void AddToLatestQuery(const std::string& text);
    void ClearEntry();

private:
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<ChatItem> ChatEntryItem;
    bool packed_ = false;
};

}  // namespace ui
