#pragma once
// The completion service: a queue of requests with room for 10 and one worker thread that
// performs the streaming calls one after another.
//
// Threads meet here only: RequestCompletion (GTK main thread) hands requests to the worker
// through the queue; callbacks run on the worker.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ogpt/chat.hpp"
#include "ogpt/request_body.hpp"
#include "util/error.hpp"

namespace ogpt {

// The API key for requests queued from now on; each request takes a copy when it is queued,
// so the worker never reads this. Written and read on the thread that queues requests.
extern std::string OpenAiApiKey;

// The service message that ends a stopped request.
inline constexpr const char* kStoppedText = "Stopped.";

// Starts the worker; requests queued before it wait for it. Again after StopThread too.
void StartThread();
// Drops queued requests without callbacks, aborts a running transfer (no callback is made
// for it any more) and joins the worker. Not to be called from a callback.
void StopThread();

// Queues a request made from the caller's message, a copy of the history (the chats before
// that message) and the current key. Never blocks: past the queue's capacity, requests wait
// in order in front of it. `owner` is what StopRequests finds the request by.
void RequestCompletion(const Chat& currentChat, const std::vector<Chat>& currentChatHistory,
                       FnCompletionCallback callback, const void* owner = nullptr);

// Stops the owner's requests: its running transfer is aborted (its partial answer ends as
// stopped, then "Stopped." follows) and each of its waiting requests is taken out of the
// queue and gets "Stopped." too. These messages come from the worker, in order, right after
// the owner's running request; when another owner's request runs, they come at once, on the
// calling thread. Requests of other owners go on untouched. False when the owner had none.
bool StopRequests(const void* owner);

// How a call ended; an error text unless the answer was complete.
struct CallResult {
    AnswerEnding ending = AnswerEnding::Complete;
    util::Error error;
};

// The streaming call of the chat-completions API; calls the request's callback per piece.
// The key appears in the Authorization header only: never in output or error texts.
CallResult ExecuteWithMordakin(const std::string& apiKey, const std::vector<ApiMessage>& messages,
                               const CompletionRequest& request);

// The base address: OPENAI_BASE_URL when set and not empty, else the public endpoint.
std::string BaseAddress();

// Requests the queue holds at most; further requests wait, in order, in front of it.
inline constexpr std::size_t kQueueCapacity = 10;

// How long a connection may stay silent (no byte received) before the call is given up.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{300'000};
std::chrono::milliseconds StallTimeout();
// Tests shorten the stall time-out; takes effect from the next call.
void SetStallTimeout(std::chrono::milliseconds timeout);

// Requests in the queue, and requests waiting in front of it.
struct QueueLength {
    std::size_t queued = 0;
    std::size_t waiting = 0;
};
QueueLength CurrentQueueLength();

}  // namespace ogpt
