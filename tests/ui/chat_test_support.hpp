#pragma once
// Chats and bubble texts for the chat list and chat item tests.

#include <string>

#include "ogpt/chat.hpp"
#include "ui/chat_item.hpp"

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

}  // namespace chat_test
