#pragma once
// What one completion call sends: the conversation as the chat-completions API reads it, and
// the JSON body around it.

#include <cstddef>
#include <string>
#include <vector>

#include "ogpt/chat.hpp"

namespace ogpt {

struct ApiMessage {
    std::string Role;  // "user" or "assistant"
    std::string Content;

    bool operator==(const ApiMessage&) const = default;
};

// Characters a request's messages hold at most unless OPENAI_HISTORY_CHARS says otherwise.
inline constexpr std::size_t kDefaultHistoryChars = 24'000;

// OPENAI_HISTORY_CHARS when it is a whole number (0: the question alone), else 24,000.
std::size_t HistoryChars();

// The earlier chats in order, the user's as "user" and the answers as "assistant", then
// `text` once as the last "user" message. The service's own messages (missing key, errors,
// "Stopped.") were never said by either side and are left out, as are chats without text.
// A conversation kept for weeks is sent from its newest chats back, as far as their texts fit
// into `budget` characters together with `text`; `text` itself is always sent.
std::vector<ApiMessage> BuildMessages(const std::vector<Chat>& history, const std::string& text,
                                      std::size_t budget = HistoryChars());

// Members "model", "messages" and "stream", in that order; "role" before "content".
std::string BuildRequestBody(const std::string& model, const std::vector<ApiMessage>& messages);

// OPENAI_MODEL when set and not empty, else "gpt-3.5-turbo".
std::string Model();

}  // namespace ogpt
