/*
 * Builds what a completion call sends: BuildMessages picks the sendable chats that fit a character
 * budget, BuildRequestBody quotes them into JSON with streaming on, and HistoryChars and Model
 * read their settings from the environment, with defaults.
 */
#include "ogpt/request_body.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/json.hpp"

namespace ogpt {
namespace {

constexpr std::string_view kDefaultModel = "gpt-3.5-turbo";

// Who said a chat, in the API's words; empty for chats that are not sent.
std::string_view roleOf(const Chat& chat) {
    // Any other From value gives an empty role, so isSent drops that chat.
    if (chat.From == "user") return "user";
    if (chat.From == "chatbot") return "assistant";
    return {};
}

bool isSent(const Chat& chat) {
    return !roleOf(chat).empty() && !chat.FullText.empty();
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    // A byte counts unless its top two bits are 10: "é" is two bytes but one character, while "ab"
    // counts two.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

std::size_t HistoryChars() {
    const char* value = std::getenv("OPENAI_HISTORY_CHARS");
    if (value == nullptr || *value == '\0') return kDefaultHistoryChars;
    std::size_t chars = 0;
    auto [end, error] = std::from_chars(value, value + std::strlen(value), chars);
    // Trailing text, a sign or a number out of range falls back to the default, while "0" yields
    // 0.
    if (error != std::errc() || *end != '\0') return kDefaultHistoryChars;
    return chars;
}

std::vector<ApiMessage> BuildMessages(const std::vector<Chat>& history, const std::string& text,
                                      std::size_t budget) {
    // From the newest chat back to the oldest one that still fits.
    std::size_t used = characters(text);
    std::size_t first = history.size();
    // The text is counted first, so a text over budget sends no history. Example: budget 100, text
    // of 30 characters, chats of 40, 50 and 20 characters from oldest to newest: 20 fits (50), 50
    // fits (100), 40 would reach 140, so only the last two are sent. Unsent chats are skipped, but
    // the first chat that does not fit ends the scan even if older ones would fit.
    for (; first > 0; --first) {
        const Chat& chat = history[first - 1];
        if (!isSent(chat)) continue;
        const std::size_t size = characters(chat.FullText);
        if (used + size > budget) break;
        used += size;
    }
    std::vector<ApiMessage> messages;
    for (std::size_t i = first; i < history.size(); ++i) {
        if (isSent(history[i])) {
            messages.push_back({std::string(roleOf(history[i])), history[i].FullText});
        }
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
    return std::string(kDefaultModel);
}

}  // namespace ogpt
