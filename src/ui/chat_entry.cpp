#include "ui/chat_entry.hpp"

#include "ui/screen_reader.hpp"

namespace ui {

// The item exists from construction so that the text operations work before Create.
ChatEntry::ChatEntry() : ChatEntryItem(CreateChatItem(nullptr)) {
    Gtk::TextView& view = ChatEntryItem->textView();
    // A query has no use for tab characters, and Tab is how a keyboard user moves on.
    view.set_accepts_tab(false);
    SetAccessibleName(view, "Message");
    view.get_accessible()->set_description("Return sends the message; Tab moves on");
}

Gtk::Box& ChatEntry::Create() {
    if (!packed_) {
        box_.pack_end(ChatEntryItem->box(), false, false, 0);
        packed_ = true;
    }
    return box_;
}

Gtk::TextView& ChatEntry::textView() {
    return ChatEntryItem->textView();
}

void ChatEntry::GrabFocus() {
    auto& view = ChatEntryItem->textView();
    view.grab_focus();
    auto buffer = view.get_buffer();
    buffer->place_cursor(buffer->end());
}

std::string ChatEntry::LatestQuery() const {
    auto buffer = ChatEntryItem->textView().get_buffer();
    return buffer->get_text(buffer->begin(), buffer->end(), true);
}

void ChatEntry::AddToLatestQuery(const std::string& text) {
    ChatEntryItem->SetText(LatestQuery() + text);
}

void ChatEntry::ClearEntry() {
    ChatEntryItem->SetText("");
}

}  // namespace ui
