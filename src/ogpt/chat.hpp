#pragma once
// One message of a conversation, and the growing answer of a completion.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // Where FullText and UserText begin in the text they belong to. An update of an answer
    // carries only what the answer's text gained since the previous update (or, at 0, the
    // whole text); the receiver keeps the bytes before this offset from earlier updates of the
    // same ID (see ApplyUpdate). Records that hold their whole text have 0.
    std::size_t TextOffset = 0;

    bool operator==(const Chat&) const = default;
};

// Receives every update of an answer and every service message, on the worker thread. An
// update carries the text gained since the previous update of its ID, at TextOffset: so a
// piece costs the same at the end of a long answer as at its start, and nothing the worker
// goes on changing is shared. The record is the worker's and is reused between calls: copy
// what you keep.
using FnCompletionCallback = std::function<void(Chat&)>;

// `text` with everything from `offset` on replaced by `piece` (appended when `offset` is its
// length). An offset past the end appends too: the bytes between were never received.
void SpliceText(std::string& text, std::string_view piece, std::size_t offset);
// Brings `record`, which holds the whole text of an answer so far (or is new), up to date
// with `update`: every field but the texts is taken over, the texts are spliced at the
// update's TextOffset, and the record's TextOffset stays 0.
void ApplyUpdate(Chat& record, const Chat& update);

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
