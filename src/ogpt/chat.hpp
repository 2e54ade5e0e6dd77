#pragma once
// One message of a conversation, and the growing answer of a completion.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ogpt {

// How an answer ended, on the last update of a request and on every service message. Only a
// complete answer is a result that rules may act on; the others are shown as they stand.
enum class AnswerEnding {
    Open,      // an update while the answer still grows, or a caller's own message
    Complete,  // the server said the answer is over ([DONE], a finish reason, clean framing)
    Failed,    // refused, unreadable, or no answer at all
    CutShort,  // the body ended without its framing: closed, reset or stalled
    Stopped,   // the user stopped the request
};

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
    AnswerEnding Ending = AnswerEnding::Open;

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
    // The key as it stood when the request was queued; the worker reads no other.
    std::string ApiKey;
    // Who queued the request, compared by identity only: StopRequests finds requests by it.
    const void* Owner = nullptr;
};

// The record that carries a service message or an answer for a request.
Chat CreateChat(const CompletionRequest& request, const std::string& str, const std::string& user,
                bool isEnd);
// A message of the service itself ("system"), under an identifier of its own, so that it
// never takes the place of the answer it follows.
Chat CreateServiceMessage(const CompletionRequest& request, const std::string& text,
                          AnswerEnding ending);

}  // namespace ogpt
