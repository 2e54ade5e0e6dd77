#include "ogpt/chat.hpp"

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

}  // namespace ogpt
