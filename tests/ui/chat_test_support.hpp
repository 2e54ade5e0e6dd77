#pragma once
// Chats and bubble texts for the chat list and chat item tests.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "ogpt/chat.hpp"
#include "ui/chat_item.hpp"
#include "ui/chat_list.hpp"

namespace chat_test {

// A chat as the panel hands it to the list: shown and sent text alike. `isEnd` marks an answer
// whose last update has arrived (the bubble then formats it whole).
inline ogpt::Chat MakeChat(const std::string& from, const std::string& text, bool isEnd = false) {
    ogpt::Chat chat;
    chat.From = from;
    chat.UserText = text;
    chat.FullText = text;
    chat.IsEnd = isEnd;
    return chat;
}

// What the bubble shows.
inline std::string TextOf(ui::ChatItem& item) {
    auto buffer = item.textView().get_buffer();
    return buffer->get_text(buffer->begin(), buffer->end(), true);
}

// A chat list in a window of its own.
class ChatListWindowTest : public ::testing::Test {
protected:
    // Makes the list and shows it in a window of `width` x `height`; call it through
    // ASSERT_NO_FATAL_FAILURE.
    void ShowList(int width, int height) {
        ASSERT_NE(list.Create(), nullptr);
        window.set_default_size(width, height);
        window.add(list.mainBox());
        window.show_all();
    }

    Gtk::Window window;
    ui::ChatList list;
};

}  // namespace chat_test
