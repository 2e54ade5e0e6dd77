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
#include "util/error.hpp"

namespace ogpt {

// The service's copy of the API key: set once at start-up, before StartThread.
extern std::string OpenAiApiKey;

// Starts the worker; requests queued before it wait for it. Again after StopThread too.
void StartThread();
// Drops queued requests without callbacks, aborts a running transfer (no callback is made
// for it any more) and joins the worker. Not to be called from a callback.
void StopThread();

// Queues a request made from the caller's message and a copy of the history. Never blocks:
// past the queue's capacity, requests wait in order in front of it.
void RequestCompletion(const Chat& currentChat, const std::vector<Chat>& currentChatHistory,
                       FnCompletionCallback callback);

// The streaming call of the chat-completions API; calls the request's callback per piece.
// The key appears in the Authorization header only: never in output or error texts.
util::Error ExecuteWithMordakin(const std::string& apiKey, const std::string& role,
                                const std::string& content, const CompletionRequest& request);

// The base address: OPENAI_BASE_URL when set and not empty, else the public endpoint.
std::string BaseAddress();

// The request body: model, the one message and the stream flag, in that order.
std::string BuildRequestBody(const std::string& role, const std::string& content);

// Requests the queue holds at most; further requests wait, in order, in front of it.
inline constexpr std::size_t QueueCapacity = 10;

// How long a connection may stay silent (no byte received) before the call is given up.
inline constexpr std::chrono::milliseconds DefaultStallTimeout{300'000};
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
