#pragma once

#include <memory>
#include <vector>

#include <gtkmm.h>

#include "ogpt/chat.hpp"
#include "ui/chat_item.hpp"

namespace ui {

// A scrolling column of chat items that mirrors a list of chats position by position.
class ChatList {
public:
    ChatList();
    Gtk::Box* Create();  // mainBox, or nullptr when the inner box cannot be made
    Gtk::Box& mainBox() { return mainBox_; }

    void UpdateChat(const std::vector<ogpt::Chat>& chats);
    void RemoveChatItem(std::size_t position);
    void Clear();
    void AddLoremIpsum();
    void Resize(int width, int height);
    void Show();
    void Hide();

    std::size_t ItemCount() const { return ChatItems.size(); }
    ChatItem& Item(std::size_t position) { return *ChatItems.at(position); }
    Gtk::ScrolledWindow& scroller() { return scroller_; }

private:
    void AddChatItemToBox(ChatItem& item);

    Gtk::Box mainBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Viewport viewPort_{Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>()};
    Gtk::ScrolledWindow scroller_;
    std::vector<std::unique_ptr<ChatItem>> ChatItems;
    Glib::RefPtr<Gtk::CssProvider> cssProvider;
    bool addedViewPort = false;
};

}  // namespace ui
