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
#include "ogpt/request_body.hpp"
#include "ogpt/stream_chunk.hpp"
#include "ogpt/transfer_canceller.hpp"
#include "util/json.hpp"
#include "util/print.hpp"
#include "util/utf8.hpp"

namespace ogpt {
namespace {

constexpr std::string_view kPublicBaseAddress = "https://api.openai.com/v1";
// An error body is only read for its message.
constexpr std::size_t kMaxErrorBody = 1024 * 1024;
// Shorter keys are test values; hiding them would garble every text they happen to be in.
constexpr std::size_t kMinRedactedKey = 8;

std::atomic<std::chrono::milliseconds::rep> stallTimeoutMs{kDefaultStallTimeout.count()};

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
    if (apiKey.size() < kMinRedactedKey) return text;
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

// What an error text shows of a body that is not what was expected.
constexpr std::size_t kShownBodyBytes = 200;
// A whole completion object (a server that ignores "stream") is read up to this size.
constexpr std::size_t kMaxCompletionBody = 16 * 1024 * 1024;

const std::string noAnswer = "the server sent no answer";
const std::string cutShort = "the answer was cut short";

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "text/event-stream; charset=utf-8" -> "text/event-stream"
std::string mediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && isBlank(type.front())) type.remove_prefix(1);
    while (!type.empty() && isBlank(type.back())) type.remove_suffix(1);
    return lowerAscii(type);
}

// Whether a body that came without a stream's content type still is an event stream, as far
// as its first bytes tell; empty while they do not tell yet.
std::optional<bool> looksLikeStream(std::string_view start) {
    while (!start.empty() && isBlank(start.front())) start.remove_prefix(1);
    if (start.empty()) return std::nullopt;
    if (start.front() == ':') return true;
    constexpr std::string_view kData = "data:";
    std::string_view head = start.substr(0, kData.size());
    if (!kData.starts_with(head)) return false;
    if (head.size() < kData.size()) return std::nullopt;
    return true;
}

// At most `limit` bytes, cut back to a whole UTF-8 character.
std::string firstBytes(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

class StreamCall {
public:
    StreamCall(const std::string& apiKey, const CompletionRequest& request)
        : apiKey_(apiKey), request_(request), canceller_(ServiceCanceller()) {}

    CallResult Run(const std::vector<ApiMessage>& messages);

private:
    // The first transfer of the process loads libcurl; a failure ends the call like a
    // connection that could not be made, and the next call tries again.
    static util::Error loadCurl();
    CallResult failBeforeStream(const std::string& error);
    CallResult interrupted() const;
    CallResult readReply(HttpStream& stream);
    // Reads the body until `ready` holds or it ends; false when the transfer was cancelled.
    template <typename Ready>
    bool readInto(HttpStream& stream, std::string& body, Ready ready);
    std::string unexpectedBody(HttpStream& stream, std::string& body);
    std::string statusError(HttpStream& stream, long code);
    CallResult readWholeCompletion(HttpStream& stream);
    CallResult readStream(HttpStream& stream, std::string alreadyRead);
    CallResult streamEnded(const EventStreamReader& reader, bool bodyEndedCleanly,
                           const HttpStream& stream);
    // The last update of the answer; no update at all when nothing was said.
    CallResult finish(AnswerEnding ending, const std::string& detail);
    // False once the service shuts down: then no callback is made any more.
    bool deliver();

    const std::string& apiKey_;
    const CompletionRequest& request_;
    TransferCanceller& canceller_;
    Chat answer_;
    bool finishReason_ = false;
    bool endInLogOnly_ = false;
    // What was handed to the callback last, and how much of the answer's text that covered.
    Chat update_;
    std::size_t handedOver_ = 0;
};

CallResult StreamCall::Run(const std::vector<ApiMessage>& messages) {
    answer_ = CreateChat(request_, "", "chatbot", false);
    if (!fitsInHeader(apiKey_)) {
        return failBeforeStream("the API key holds characters that cannot be sent in a header");
    }
    if (util::Error error = loadCurl()) return failBeforeStream(*error);
    HttpStream stream({BaseAddress() + "/chat/completions", requestHeaders(apiKey_),
                       BuildRequestBody(Model(), messages)},
                      StallTimeout(), &canceller_);
    HttpStream::Result opened = stream.Open();
    if (opened.status == HttpStream::Status::Cancelled) return interrupted();
    if (opened.status != HttpStream::Status::Ok) return failBeforeStream(opened.error);
    return readReply(stream);
}

util::Error StreamCall::loadCurl() {
    try {
        Curl();
        return std::nullopt;
    } catch (const CurlLoadError& e) {
        return e.what();
    }
}

CallResult StreamCall::failBeforeStream(const std::string& error) {
    std::string text = redact(error, apiKey_);
    writeConsole("ChatCompletionStream error: ", text, "\n");
    return {AnswerEnding::Failed, text};
}

CallResult StreamCall::interrupted() const {
    if (canceller_.ShuttingDown()) return {AnswerEnding::Failed, std::nullopt};
    return {AnswerEnding::Stopped, std::nullopt};
}

CallResult StreamCall::readReply(HttpStream& stream) {
    long code = stream.StatusCode();
    if (code >= 300 && code < 400) {
        std::string where = stream.Location().empty() ? "" : " to " + stream.Location();
        return failBeforeStream("error, status code: " + std::to_string(code) + ", redirect" +
                                where + " not followed");
    }
    if (code < 200 || code >= 400) {
        std::string error = statusError(stream, code);
        if (canceller_.Cancelled()) return interrupted();
        return failBeforeStream(error);
    }
    std::string type = mediaType(stream.ContentType());
    if (type == "text/event-stream") return readStream(stream, {});
    if (type == "application/json") return readWholeCompletion(stream);

    std::string start;
    std::optional<bool> isStream;
    if (!readInto(stream, start, [&] { return (isStream = looksLikeStream(start)).has_value(); })) {
        return interrupted();
    }
    if (isStream.value_or(false)) return readStream(stream, std::move(start));
    if (start.empty()) return finish(AnswerEnding::Complete, {});
    std::string error = unexpectedBody(stream, start);
    if (canceller_.Cancelled()) return interrupted();
    return failBeforeStream(error);
}

template <typename Ready>
bool StreamCall::readInto(HttpStream& stream, std::string& body, Ready ready) {
    while (!ready()) {
        HttpStream::Result read = stream.Read(body);
        if (read.status == HttpStream::Status::Cancelled) return false;
        if (read.status != HttpStream::Status::Ok) break;
    }
    return true;
}

// Status, content type and the body's first bytes; the whole body is read first (up to a
// bound) so that the key is masked wherever it stands before the text is cut.
std::string StreamCall::unexpectedBody(HttpStream& stream, std::string& body) {
    readInto(stream, body, [&] { return body.size() > kMaxErrorBody; });
    std::string type = stream.ContentType().empty() ? "none" : stream.ContentType();
    return "error, status code: " + std::to_string(stream.StatusCode()) +
           ", content type: " + type +
           ", body: " + util::RepairUtf8(firstBytes(redact(body, apiKey_), kShownBodyBytes));
}

std::string StreamCall::statusError(HttpStream& stream, long code) {
    std::string body;
    readInto(stream, body, [&] { return body.size() > kMaxErrorBody; });
    ApiError apiError;
    if (ReadApiError(body, apiError)) return unexpectedBody(stream, body);
    return "error, status code: " + std::to_string(code) + ", message: " + apiError.Message;
}

CallResult StreamCall::readWholeCompletion(HttpStream& stream) {
    std::string body;
    HttpStream::Result read{HttpStream::Status::Ok, {}};
    while (read.status == HttpStream::Status::Ok && body.size() <= kMaxCompletionBody) {
        read = stream.Read(body);
    }
    if (read.status == HttpStream::Status::Cancelled) return interrupted();
    if (read.status == HttpStream::Status::Failed)
        return finish(AnswerEnding::CutShort, read.error);

    std::string content;
    if (ReadCompletion(body, content)) {
        ApiError apiError;
        if (!ReadApiError(body, apiError)) return failBeforeStream("error, " + apiError.Message);
        return failBeforeStream(unexpectedBody(stream, body));
    }
    writeConsole(content, "\n");
    answer_.FullText = content;
    answer_.UserText = std::move(content);
    return finish(AnswerEnding::Complete, {});
}

CallResult StreamCall::readStream(HttpStream& stream, std::string alreadyRead) {
    EventStreamReader reader;
    reader.Feed(alreadyRead);
    StreamChunkDecoder decoder;
    StreamChunk chunk;
    std::string bytes;
    util::Error transportError;
    bool bodyEndedCleanly = false;
    for (;;) {
        EventStreamReader::Event event = reader.Next();
        switch (event.kind) {
            case EventStreamReader::Kind::NeedMore: {
                bytes.clear();
                HttpStream::Result read = stream.Read(bytes);
                switch (read.status) {
                    case HttpStream::Status::Ok:
                        reader.Feed(bytes);
                        break;
                    case HttpStream::Status::End:
                        bodyEndedCleanly = true;
                        reader.FinishBody(std::nullopt);
                        break;
                    case HttpStream::Status::Failed:
                        transportError = read.error;
                        reader.FinishBody(read.error);
                        break;
                    case HttpStream::Status::Cancelled:
                        return finish(AnswerEnding::Stopped, {});
                }
                break;
            }
            case EventStreamReader::Kind::End:
                return streamEnded(reader, bodyEndedCleanly, stream);
            case EventStreamReader::Kind::Error: {
                // A transport failure after the finish reason only lost what follows the answer.
                bool transport = transportError && event.error == *transportError;
                if (transport && finishReason_) return finish(AnswerEnding::Complete, {});
                return finish(transport ? AnswerEnding::CutShort : AnswerEnding::Failed,
                              event.error);
            }
            case EventStreamReader::Kind::Data: {
                if (auto error = decoder.Decode(event.data, chunk)) {
                    return finish(AnswerEnding::Failed, *error);
                }
                if (!chunk.HasChoices) {
                    // This end goes to the log, not to the console.
                    endInLogOnly_ = true;
                    return finish(AnswerEnding::Complete, {});
                }
                writeConsole(chunk.Piece, "\n");
                finishReason_ = finishReason_ || chunk.Finished;
                answer_.FullText += chunk.Piece;
                answer_.UserText += chunk.Piece;
                // Nothing shows until there are words: an answer without any is an error, not
                // an empty bubble.
                if (!answer_.FullText.empty() && !deliver()) return interrupted();
                break;
            }
        }
    }
}

CallResult StreamCall::streamEnded(const EventStreamReader& reader, bool bodyEndedCleanly,
                                   const HttpStream& stream) {
    if (reader.SawDoneMarker() || finishReason_ || (bodyEndedCleanly && stream.Framed())) {
        return finish(AnswerEnding::Complete, {});
    }
    return finish(AnswerEnding::CutShort, "the connection closed before the answer's end");
}

CallResult StreamCall::finish(AnswerEnding ending, const std::string& detail) {
    if (canceller_.ShuttingDown()) return interrupted();
    bool said = !answer_.FullText.empty();
    if (said) {
        answer_.IsEnd = true;
        answer_.Ending = ending;
        if (!deliver()) return interrupted();
    }
    switch (ending) {
        case AnswerEnding::Complete:
            if (said) {
                if (endInLogOnly_) {
                    util::Println("\n", "Stream finished");
                } else {
                    writeConsole("\n", "Stream finished", "\n");
                }
                return {ending, std::nullopt};
            }
            writeConsole("\nStream error: ", noAnswer, "\n");
            return {AnswerEnding::Failed, noAnswer};
        case AnswerEnding::Stopped:
            writeConsole("\n", "Stream stopped", "\n");
            return {ending, std::nullopt};
        case AnswerEnding::CutShort: {
            writeConsole("\nStream error: ", redact(detail, apiKey_), "\n");
            return {ending, said ? cutShort : noAnswer};
        }
        case AnswerEnding::Failed:
        case AnswerEnding::Open:
            break;
    }
    std::string text = redact(detail, apiKey_);
    writeConsole("\nStream error: ", text, "\n");
    return {AnswerEnding::Failed, text};
}

bool StreamCall::deliver() {
    if (canceller_.ShuttingDown()) return false;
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
                           : std::string(kPublicBaseAddress);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::chrono::milliseconds StallTimeout() {
    return std::chrono::milliseconds(stallTimeoutMs.load());
}

void SetStallTimeout(std::chrono::milliseconds timeout) {
    stallTimeoutMs.store(timeout.count());
}

CallResult ExecuteWithMordakin(const std::string& apiKey, const std::vector<ApiMessage>& messages,
                               const CompletionRequest& request) {
    StreamCall call(apiKey, request);
    return call.Run(messages);
}

}  // namespace ogpt
