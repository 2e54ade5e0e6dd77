#pragma once
// One message of a conversation, and the growing answer of a completion.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ogpt {

struct Chat {
    std::string ID;
    std::string UserText;
    std::string FullText;
    std::string From;
    std::string Icon;
    std::int64_t Sequence = 0;
    bool IsEnd = false;
    std::string ChainLevel;
    std::string ResultDestination;

    bool operator==(const Chat&) const = default;
};

// Receives every update of an answer and every service message, on the worker thread. The
// record of a streamed answer is updated in place between calls: copy what you keep.
using FnCompletionCallback = std::function<void(Chat&)>;

struct CompletionRequest {
    std::string Text;
    std::string User;
    FnCompletionCallback Callback;
    std::string ID;
    std::string ChainLevel;
    std::shared_ptr<const std::vector<Chat>> PastChats;
    std::string ResultDestination;
};

// The record that carries a service message or an answer for a request.
Chat CreateChat(const CompletionRequest& request, const std::string& str, const std::string& user,
                bool isEnd);

}  // namespace ogpt
