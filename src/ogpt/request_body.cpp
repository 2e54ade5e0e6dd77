#include "ogpt/request_body.hpp"

#include <cstdlib>
#include <string_view>

#include "util/json.hpp"

namespace ogpt {
namespace {

constexpr std::string_view defaultModel = "gpt-3.5-turbo";

// Who said a chat, in the API's words; empty for chats that are not sent.
std::string_view roleOf(const Chat& chat) {
    if (chat.From == "user") return "user";
    if (chat.From == "chatbot") return "assistant";
    return {};
}

}  // namespace

std::vector<ApiMessage> BuildMessages(const std::vector<Chat>& history, const std::string& text) {
    std::vector<ApiMessage> messages;
    messages.reserve(history.size() + 1);
    for (const Chat& chat : history) {
        std::string_view role = roleOf(chat);
        if (role.empty() || chat.FullText.empty()) continue;
        messages.push_back({std::string(role), chat.FullText});
    }
    messages.push_back({"user", text});
    return messages;
}

std::string BuildRequestBody(const std::string& model, const std::vector<ApiMessage>& messages) {
    std::string body = "{\"model\":";
    body += util::json::Quote(model);
    body += ",\"messages\":[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) body += ',';
        body += "{\"role\":";
        body += util::json::Quote(messages[i].Role);
        body += ",\"content\":";
        body += util::json::Quote(messages[i].Content);
        body += '}';
    }
    body += "],\"stream\":true}";
    return body;
}

std::string Model() {
    const char* fromEnvironment = std::getenv("OPENAI_MODEL");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return std::string(defaultModel);
}

}  // namespace ogpt
