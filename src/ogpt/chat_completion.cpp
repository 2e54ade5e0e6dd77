// The streaming call of the chat-completions API.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "ogpt/api_error.hpp"
#include "ogpt/completion.hpp"
#include "ogpt/curl_library.hpp"
#include "ogpt/event_stream_reader.hpp"
#include "ogpt/http_stream.hpp"
#include "ogpt/stream_chunk.hpp"
#include "ogpt/transfer_canceller.hpp"
#include "util/json.hpp"
#include "util/print.hpp"

namespace ogpt {
namespace {

constexpr std::string_view publicBaseAddress = "https://api.openai.com/v1";
constexpr std::string_view model = "gpt-3.5-turbo";
// An error body is only read for its message.
constexpr std::size_t maxErrorBody = 1024 * 1024;
// Shorter keys are test values; hiding them would garble every text they happen to be in.
constexpr std::size_t minRedactedKey = 8;

std::atomic<std::chrono::milliseconds::rep> stallTimeoutMs{DefaultStallTimeout.count()};

// One write per line, so a line from this thread is never split by another thread's output.
// Someone reads a terminal or a pipe as the pieces arrive; a file or /dev/null can take them
// in stdio's blocks, which is much cheaper for long answers.
bool consoleIsLive() {
    static const bool live = [] {
        struct stat info {};
        return isatty(STDOUT_FILENO) ||
               (fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode));
    }();
    return live;
}

void writeConsole(std::string_view first, std::string_view second = {},
                  std::string_view third = {}) {
    flockfile(stdout);
    for (std::string_view part : {first, second, third}) {
        fwrite_unlocked(part.data(), 1, part.size(), stdout);
    }
    if (consoleIsLive()) fflush_unlocked(stdout);
    funlockfile(stdout);
}

// The key must never reach the console, the log or the user, even when a server echoes it.
std::string redact(std::string text, const std::string& apiKey) {
    if (apiKey.size() < minRedactedKey) return text;
    for (auto at = text.find(apiKey); at != std::string::npos; at = text.find(apiKey, at)) {
        text.replace(at, apiKey.size(), "***");
    }
    return text;
}

bool fitsInHeader(const std::string& value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::vector<std::string> requestHeaders(const std::string& apiKey) {
    return {
        "Content-Type: application/json",
        "Accept: text/event-stream",
        "Cache-Control: no-cache",
        "Connection: keep-alive",
        "Authorization: Bearer " + apiKey,
        // No "Expect: 100-continue" for long conversations: the body goes at once.
        "Expect:",
    };
}

const util::Error cancelled = "the request was cancelled";

class StreamCall {
public:
    StreamCall(const std::string& apiKey, const CompletionRequest& request)
        : apiKey_(apiKey), request_(request), canceller_(ServiceCanceller()) {}

    util::Error Run(const std::string& role, const std::string& content);

private:
    // The first transfer of the process loads libcurl; a failure ends the call like a
    // connection that could not be made, and the next call tries again.
    static util::Error loadCurl();
    util::Error failBeforeStream(const std::string& error);
    std::string statusError(HttpStream& stream, long code);
    util::Error readStream(HttpStream& stream);
    util::Error endStream();
    util::Error failStream(const std::string& error);
    // False when the call was cancelled: then no callback is made any more.
    bool deliver();

    const std::string& apiKey_;
    const CompletionRequest& request_;
    TransferCanceller& canceller_;
    Chat answer_;
    // What was handed to the callback last, and how much of the answer's text that covered.
    Chat update_;
    std::size_t handedOver_ = 0;
};

util::Error StreamCall::Run(const std::string& role, const std::string& content) {
    answer_ = CreateChat(request_, "", "chatbot", false);
    if (!fitsInHeader(apiKey_)) {
        return failBeforeStream("the API key holds characters that cannot be sent in a header");
    }
    if (util::Error error = loadCurl()) return failBeforeStream(*error);
    HttpStream stream({BaseAddress() + "/chat/completions", requestHeaders(apiKey_),
                       BuildRequestBody(role, content)},
                      StallTimeout(), &canceller_);
    HttpStream::Result opened = stream.Open();
    if (opened.status == HttpStream::Status::Cancelled) return cancelled;
    if (opened.status != HttpStream::Status::Ok) return failBeforeStream(opened.error);

    long code = stream.StatusCode();
    if (code < 200 || code >= 400) {
        std::string error = statusError(stream, code);
        if (canceller_.Cancelled()) return cancelled;
        return failBeforeStream(error);
    }
    return readStream(stream);
}

util::Error StreamCall::loadCurl() {
    try {
        Curl();
        return std::nullopt;
    } catch (const CurlLoadError& e) {
        return e.what();
    }
}

util::Error StreamCall::failBeforeStream(const std::string& error) {
    std::string text = redact(error, apiKey_);
    writeConsole("ChatCompletionStream error: ", text, "\n");
    return text;
}

std::string StreamCall::statusError(HttpStream& stream, long code) {
    std::string body;
    for (;;) {
        HttpStream::Result read = stream.Read(body);
        if (read.status != HttpStream::Status::Ok || body.size() > maxErrorBody) break;
    }
    std::string prefix = "error, status code: " + std::to_string(code) + ", message: ";
    ApiError apiError;
    if (auto decodeError = ReadApiError(body, apiError)) return prefix + *decodeError;
    return prefix + apiError.Message;
}

util::Error StreamCall::readStream(HttpStream& stream) {
    EventStreamReader reader;
    StreamChunkDecoder decoder;
    StreamChunk chunk;
    std::string bytes;
    for (;;) {
        EventStreamReader::Event event = reader.Next();
        switch (event.kind) {
            case EventStreamReader::Kind::NeedMore: {
                bytes.clear();
                HttpStream::Result read = stream.Read(bytes);
                switch (read.status) {
                    case HttpStream::Status::Ok: reader.Feed(bytes); break;
                    case HttpStream::Status::End: reader.FinishBody(std::nullopt); break;
                    case HttpStream::Status::Failed: reader.FinishBody(read.error); break;
                    case HttpStream::Status::Cancelled: return cancelled;
                }
                break;
            }
            case EventStreamReader::Kind::End: return endStream();
            case EventStreamReader::Kind::Error: return failStream(event.error);
            case EventStreamReader::Kind::Data: {
                if (auto error = decoder.Decode(event.data, chunk)) return failStream(*error);
                if (!chunk.HasChoices) {
                    answer_.IsEnd = true;
                    if (!deliver()) return cancelled;
                    util::Println("\n", "Stream finished");
                    return std::nullopt;
                }
                writeConsole(chunk.Piece, "\n");
                answer_.FullText += chunk.Piece;
                answer_.UserText += chunk.Piece;
                if (!deliver()) return cancelled;
                break;
            }
        }
    }
}

util::Error StreamCall::endStream() {
    answer_.IsEnd = true;
    if (!deliver()) return cancelled;
    writeConsole("\n", "Stream finished", "\n");
    return std::nullopt;
}

util::Error StreamCall::failStream(const std::string& error) {
    std::string text = redact(error, apiKey_);
    answer_.IsEnd = true;
    if (!deliver()) return cancelled;
    writeConsole("\nStream error: ", text, "\n");
    return text;
}

bool StreamCall::deliver() {
    if (canceller_.Cancelled()) return false;
    if (!request_.Callback) return true;
    // The update: the answer's record with only the text it gained since the last update. The
    // texts are moved aside while the rest is copied, so no copy grows with the answer.
    std::string fullText = std::move(answer_.FullText);
    std::string userText = std::move(answer_.UserText);
    update_ = answer_;
    update_.TextOffset = handedOver_;
    update_.FullText.assign(fullText, std::min(handedOver_, fullText.size()));
    update_.UserText.assign(userText, std::min(handedOver_, userText.size()));
    answer_.FullText = std::move(fullText);
    answer_.UserText = std::move(userText);
    handedOver_ = answer_.FullText.size();
    request_.Callback(update_);
    return true;
}

}  // namespace

std::string BaseAddress() {
    const char* fromEnvironment = std::getenv("OPENAI_BASE_URL");
    std::string base = (fromEnvironment != nullptr && *fromEnvironment != '\0')
                           ? std::string(fromEnvironment)
                           : std::string(publicBaseAddress);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string BuildRequestBody(const std::string& role, const std::string& content) {
    std::string body = "{\"model\":";
    body += util::json::Quote(model);
    body += ",\"messages\":[{\"role\":";
    body += util::json::Quote(role);
    body += ",\"content\":";
    body += util::json::Quote(content);
    body += "}],\"stream\":true}";
    return body;
}

std::chrono::milliseconds StallTimeout() {
    return std::chrono::milliseconds(stallTimeoutMs.load());
}

void SetStallTimeout(std::chrono::milliseconds timeout) { stallTimeoutMs.store(timeout.count()); }

util::Error ExecuteWithMordakin(const std::string& apiKey, const std::string& role,
                                const std::string& content, const CompletionRequest& request) {
    StreamCall call(apiKey, request);
    return call.Run(role, content);
}

}  // namespace ogpt
