/*
 * Runs completion requests one at a time on a single worker thread. RequestCompletion snapshots
 * the chat, its history and the current key into a request and pushes it on a shared queue; the
 * worker pops each request, checks its key and text, makes the streaming call and, when the call
 * was stopped or failed, sends a service message through the request's callback. StartThread and
 * StopThread open and close the queue and reset the shared canceller around the worker's life, and
 * StopRequests takes one owner's requests off the queue and reports each as stopped.
 */
#include "ogpt/completion.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "ogpt/request_body.hpp"
#include "ogpt/request_queue.hpp"
#include "ogpt/transfer_canceller.hpp"
#include "util/ids.hpp"
#include "util/print.hpp"

namespace ogpt {

std::string OpenAiApiKey;

namespace {

// A function-local static, built on first use and bound to the shared canceller, so every function
// here uses the same queue.
RequestQueue& requestChan() {
    static RequestQueue queue(kQueueCapacity, ServiceCanceller());
    return queue;
}

// Guards starting and stopping the worker, not the requests.
std::mutex workerMutex;
std::thread worker;

void deliverMessage(const CompletionRequest& request, const std::string& text,
                    AnswerEnding ending = AnswerEnding::Failed) {
    // Once the service shuts down, no message reaches a callback.
    if (ServiceCanceller().ShuttingDown()) return;
    Chat message = CreateServiceMessage(request, text, ending);
    if (request.Callback) request.Callback(message);
}

// Exceptions are caught here so that a throwing callback cannot escape into StopRequests or break
// the worker's loop over the remaining stopped requests.
void deliverStopped(const CompletionRequest& request) {
    try {
        deliverMessage(request, kStoppedText, AnswerEnding::Stopped);
    } catch (const std::exception& e) {
        util::LogEntry(std::string("completion request failed: ") + e.what());
    }
}

void startCompletion(const CompletionRequest& request) {
    if (request.ApiKey.empty()) {
        util::LogEntry("Missing API KEY");
        deliverMessage(request,
                       "You have not provided the OpenAI API Key. Please add it to the settings "
                       "screen.");
        return;
    }
    if (request.Text.empty()) {
        util::LogEntry("Missing string");
        deliverMessage(request, "You have not provided a string to complete.");
        return;
    }
    // A request without history is sent with an empty one.
    std::vector<ApiMessage> messages =
        BuildMessages(request.PastChats ? *request.PastChats : std::vector<Chat>{}, request.Text);
    CallResult result = ExecuteWithMordakin(request.ApiKey, messages, request);
    // A stopped call carries no error text but still gets the stop message; any other ending with
    // an error is reported under that ending. A complete answer sends nothing more, since it
    // already reached the callback.
    if (result.ending == AnswerEnding::Stopped) {
        deliverMessage(request, kStoppedText, AnswerEnding::Stopped);
    } else if (result.error) {
        deliverMessage(request, "There was an error: " + *result.error, result.ending);
    }
}

void runWorker() {
    while (std::optional<CompletionRequest> request = requestChan().Pop()) {
        try {
            startCompletion(*request);
        } catch (const std::exception& e) {
            // A failing callback must not take the worker, and every later request, with it.
            util::LogEntry(std::string("completion request failed: ") + e.what());
        }
        for (const CompletionRequest& stopped : requestChan().Finished()) {
            deliverStopped(stopped);
        }
    }
}

}  // namespace

TransferCanceller& ServiceCanceller() {
    static TransferCanceller canceller;
    return canceller;
}

void StartThread() {
    std::lock_guard lock(workerMutex);
    // A second StartThread while the worker runs does nothing.
    if (worker.joinable()) return;
    // libcurl is loaded and initialised by the worker at its first transfer, not here on the
    // caller's (main) thread.
    ServiceCanceller().Reset();
    requestChan().Open();
    worker = std::thread(runWorker);
}

void StopThread() {
    std::lock_guard lock(workerMutex);
    // The queue is closed and the canceller cancelled before joining, so the worker, which loops
    // only while Pop yields a request, can leave both its call and its loop.
    requestChan().Close();
    ServiceCanceller().Cancel();
    if (worker.joinable()) worker.join();
    // Ready for another StartThread; requests made meanwhile wait for it.
    ServiceCanceller().Reset();
    requestChan().Open();
}

void RequestCompletion(const Chat& currentChat, const std::vector<Chat>& currentChatHistory,
                       FnCompletionCallback callback, const void* owner) {
    CompletionRequest request;
    request.Text = currentChat.FullText;
    request.User = "user";
    request.Callback = std::move(callback);
    request.ID = util::NewUUID();
    request.ChainLevel = currentChat.ChainLevel;
    // The history is copied into a shared const vector, so later changes to the caller's history
    // do not reach the queued request.
    request.PastChats = std::make_shared<const std::vector<Chat>>(currentChatHistory);
    request.ResultDestination = currentChat.ResultDestination;
    // The key is read now: a key changed after queueing does not apply to this request.
    request.ApiKey = OpenAiApiKey;
    request.Owner = owner;
    requestChan().Push(std::move(request));
}

bool StopRequests(const void* owner) {
    RequestQueue::Stopped stopped = requestChan().StopOwner(owner);
    for (const CompletionRequest& request : stopped.requests) deliverStopped(request);
    return stopped.any;
}

QueueLength CurrentQueueLength() {
    return {requestChan().Queued(), requestChan().Waiting()};
}

}  // namespace ogpt
