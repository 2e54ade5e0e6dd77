/*
 * Builds the records for an answer or a service message from a request, and keeps a receiver's
 * copy of an answer whole by splicing each partial update into it at the update's TextOffset.
 */
#include "ogpt/chat.hpp"

#include "util/ids.hpp"

namespace ogpt {

Chat CreateChat(const CompletionRequest& request, const std::string& str, const std::string& user,
                bool isEnd) {
    Chat chat;
    chat.ID = request.ID;
    chat.UserText = str;
    chat.FullText = str;
    chat.From = user;
    chat.Icon = user;
    chat.Sequence = 1;
    chat.IsEnd = isEnd;
    chat.ChainLevel = request.ChainLevel;
    chat.ResultDestination = request.ResultDestination;
    return chat;
}

void SpliceText(std::string& text, std::string_view piece, std::size_t offset) {
    // An offset at or past the end keeps all of the text, so the piece is appended; for "Hello",
    // offset 3 and piece "p!", the text is cut to "Hel" and becomes "Help!".
    if (offset < text.size()) text.resize(offset);
    text.append(piece);
}

void ApplyUpdate(Chat& record, const Chat& update) {
    // The texts are moved out before `record = update` replaces them with the update's partial
    // texts, then spliced and moved back, so the whole answer is never copied.
    std::string fullText = std::move(record.FullText);
    std::string userText = std::move(record.UserText);
    SpliceText(fullText, update.FullText, update.TextOffset);
    SpliceText(userText, update.UserText, update.TextOffset);
    record = update;
    record.FullText = std::move(fullText);
    record.UserText = std::move(userText);
    record.TextOffset = 0;
}

Chat CreateServiceMessage(const CompletionRequest& request, const std::string& text,
                          AnswerEnding ending) {
    Chat message = CreateChat(request, text, "system", true);
    message.ID = util::NewUUID();
    message.Ending = ending;
    return message;
}

}  // namespace ogpt
