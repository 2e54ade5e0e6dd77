#include "ogpt/completion.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "ogpt/request_queue.hpp"
#include "ogpt/transfer_canceller.hpp"
#include "util/print.hpp"
#include "util/settings.hpp"

namespace ogpt {

std::string OpenAiApiKey;

namespace {

RequestQueue& requestChan() {
    static RequestQueue queue(QueueCapacity);
    return queue;
}

// Guards starting and stopping the worker, not the requests.
std::mutex workerMutex;
std::thread worker;

void deliverMessage(const CompletionRequest& request, const std::string& text) {
    if (ServiceCanceller().Cancelled()) return;
    Chat message = CreateChat(request, text, "system", true);
    if (request.Callback) request.Callback(message);
}

void startCompletion(const CompletionRequest& request) {
    if (OpenAiApiKey.empty()) {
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
    std::string content;
    if (request.PastChats) {
        for (const Chat& chat : *request.PastChats) content += chat.FullText;
    }
    content += request.Text;

    util::Error error = ExecuteWithMordakin(OpenAiApiKey, "user", content, request);
    if (error) deliverMessage(request, "There was an error: " + *error);
}

void runWorker() {
    while (std::optional<CompletionRequest> request = requestChan().Pop()) {
        try {
            startCompletion(*request);
        } catch (const std::exception& e) {
            // A failing callback must not take the worker, and every later request, with it.
            util::LogEntry(std::string("completion request failed: ") + e.what());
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
    if (worker.joinable()) return;
    // libcurl is loaded and initialised by the worker at its first transfer, not here on the
    // caller's (main) thread.
    ServiceCanceller().Reset();
    requestChan().Open();
    worker = std::thread(runWorker);
}

void StopThread() {
    std::lock_guard lock(workerMutex);
    requestChan().Close();
    ServiceCanceller().Cancel();
    if (worker.joinable()) worker.join();
    // Ready for another StartThread; requests made meanwhile wait for it.
    ServiceCanceller().Reset();
    requestChan().Open();
}

void RequestCompletion(const Chat& currentChat, const std::vector<Chat>& currentChatHistory,
                       FnCompletionCallback callback) {
    CompletionRequest request;
    request.Text = currentChat.FullText;
    request.User = "user";
    request.Callback = std::move(callback);
    request.ID = util::NewUUID();
    request.ChainLevel = currentChat.ChainLevel;
    request.PastChats = std::make_shared<const std::vector<Chat>>(currentChatHistory);
    request.ResultDestination = currentChat.ResultDestination;
    requestChan().Push(std::move(request));
}

QueueLength CurrentQueueLength() {
    return {requestChan().Queued(), requestChan().Waiting()};
}

}  // namespace ogpt
