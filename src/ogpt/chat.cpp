#include "ogpt/chat.hpp"

#include "util/settings.hpp"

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

Chat CreateServiceMessage(const CompletionRequest& request, const std::string& text,
                          AnswerEnding ending) {
    Chat message = CreateChat(request, text, "system", true);
    message.ID = util::NewUUID();
    message.Ending = ending;
    return message;
}

}  // namespace ogpt
