/*
 * Drives one libcurl easy handle through its own multi handle so that each wait is bounded. Open
 * and Read both go through waitUntil, which performs the transfer, records its end, checks the
 * canceller and the stall deadline, and polls for at most a second. onHeader and onBody run inside
 * multiPerform: they note the time of every received byte, keep the final response's headers and
 * append body bytes to pending_, which Read hands over. Once the transfer has ended, finalResult
 * turns it into End or a failure text.
 */
#include "ogpt/http_stream.hpp"

#include <algorithm>
#include <stdexcept>

namespace ogpt {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound of one wait, so that the stall deadline is checked even when libcurl has
// nothing to time itself.
constexpr std::chrono::milliseconds kMaxWait{1000};

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string durationText(std::chrono::milliseconds duration) {
    // Whole seconds print as seconds, anything else as milliseconds: 300000 gives "300 seconds",
    // 1500 gives "1500 ms".
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

HttpStream::HttpStream(Request request, std::chrono::milliseconds stallTimeout,
                       TransferCanceller* canceller)
    : request_(std::move(request)),
      stallTimeout_(stallTimeout),
      canceller_(canceller),
      registration_(canceller, multi_.handle()) {
    // headers_ is filled before configure passes its list to libcurl; as a member it lives as long
    // as the transfer, as CurlSlist requires.
    for (const auto& line : request_.headers) headers_.Append(line);
    configure();
    if (Curl().multiAddHandle(multi_.handle(), easy_.handle()) != CURLM_OK) {
        throw std::runtime_error("curl_multi_add_handle failed");
    }
    added_ = true;
    // The stall clock starts here, so a server that never answers at all is timed from the moment
    // the handle is added.
    lastActivity_ = Clock::now();
}

HttpStream::~HttpStream() {
    // Only an added handle is removed; the destructor body runs before the members are destroyed,
    // so the easy handle is detached before its owner frees it.
    if (added_) Curl().multiRemoveHandle(multi_.handle(), easy_.handle());
}

void HttpStream::configure() {
    CURL* h = easy_.handle();
    auto setopt = Curl().easySetopt;
    setopt(h, CURLOPT_URL, request_.url.c_str());
    setopt(h, CURLOPT_POST, 1L);
    // CURLOPT_POSTFIELDS does not copy the body, so request_.body must stay unchanged while the
    // transfer runs.
    setopt(h, CURLOPT_POSTFIELDS, request_.body.data());
    setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    // The header lines carry the API key: libcurl must never echo them.
    setopt(h, CURLOPT_VERBOSE, 0L);
    setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The key travels in a header: a redirect is reported, never followed to another host.
    setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Asked for, and decoded by libcurl before the body reaches onBody.
    setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_HEADERFUNCTION, &HttpStream::onHeader);
    setopt(h, CURLOPT_HEADERDATA, this);
    setopt(h, CURLOPT_WRITEFUNCTION, &HttpStream::onBody);
    setopt(h, CURLOPT_WRITEDATA, this);
}

size_t HttpStream::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* stream = static_cast<HttpStream*>(self);
    size_t length = size * count;
    stream->lastActivity_ = Clock::now();
    std::string_view line(data, length);
    stream->readHeaderLine(line);
    // A blank line ends one response's header block; only a status code of 200 or more ends Open's
    // wait.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        Curl().easyGetinfo(stream->easy_.handle(), CURLINFO_RESPONSE_CODE, &code);
        // Interim (1xx) responses are followed by the real one.
        if (code >= 200) {
            stream->statusCode_ = code;
            stream->headersDone_ = true;
        }
    }
    return length;
}

void HttpStream::readHeaderLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim one): its headers alone count.
        contentType_.clear();
        location_.clear();
        framed_ = false;
        return;
    }
    // Lines without a colon are ignored, and names compare case-insensitively: "Content-Type:
    // text/event-stream" sets contentType_ to "text/event-stream".
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = lowerAscii(trimmed(line.substr(0, colon)));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "content-type") {
        contentType_ = std::string(value);
    } else if (name == "location") {
        location_ = std::string(value);
    } else if (name == "content-length") {
        framed_ = true;
    } else if (name == "transfer-encoding" &&
               lowerAscii(value).find("chunked") != std::string::npos) {
        framed_ = true;
    }
}

size_t HttpStream::onBody(char* data, size_t size, size_t count, void* self) {
    auto* stream = static_cast<HttpStream*>(self);
    size_t length = size * count;
    stream->lastActivity_ = Clock::now();
    // Body bytes are only collected, never rejected; Read moves them out of pending_.
    stream->pending_.append(data, length);
    return length;
}

template <typename Ready>
HttpStream::Result HttpStream::waitUntil(Ready ready) {
    const CurlLibrary& curl = Curl();
    for (;;) {
        // Once finished_ is set the transfer is not driven again, so Read can drain pending_ and
        // then report finalResult.
        if (!finished_) {
            int running = 0;
            CURLMcode code = curl.multiPerform(multi_.handle(), &running);
            if (code != CURLM_OK) {
                multiError_ = curl.multiStrerror(code);
                finished_ = true;
            }
            int left = 0;
            while (CURLMsg* message = curl.multiInfoRead(multi_.handle(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result_ = message->data.result;
                    finished_ = true;
                }
            }
        }
        // Cancellation is checked before readiness, so a cancelled stream reports Cancelled even
        // when bytes are waiting.
        if (canceller_ != nullptr && canceller_->Cancelled()) return {Status::Cancelled, {}};
        if (ready() || finished_) return {Status::Ok, {}};

        auto silent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastActivity_);
        if (silent >= stallTimeout_) return {Status::Failed, stallText()};
        // With a 300000 ms time-out and 299500 ms of silence the wait is 500 ms; after 10000 ms of
        // silence it is capped at 1000 ms, so the deadline is checked at least once a second.
        auto wait = std::min(stallTimeout_ - silent, kMaxWait);
        curl.multiPoll(multi_.handle(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

HttpStream::Result HttpStream::Open() {
    Result result = waitUntil([this] { return headersDone_; });
    if (result.status != Status::Ok) return result;
    // Ok without headers means the transfer finished first: libcurl's failure is passed on, and a
    // clean end gets its own text.
    if (!headersDone_) {
        // The transfer ended before a response arrived.
        Result failed = finalResult();
        if (failed.status == Status::Failed) return failed;
        return {Status::Failed, "the server closed the connection without a response"};
    }
    return result;
}

HttpStream::Result HttpStream::Read(std::string& into) {
    Result result = waitUntil([this] { return !pending_.empty(); });
    if (result.status != Status::Ok) return result;
    if (!pending_.empty()) {
        if (into.empty()) {
            into.swap(pending_);
        } else {
            into.append(pending_);
            pending_.clear();
        }
        return {Status::Ok, {}};
    }
    // An empty pending_ after Ok means the transfer has finished, so its outcome becomes End or
    // Failed.
    return finalResult();
}

HttpStream::Result HttpStream::finalResult() const {
    // A multi-handle error comes before the easy handle's result, and libcurl's detailed buffer
    // text is preferred to the generic text for the code.
    if (!multiError_.empty()) return {Status::Failed, multiError_};
    if (result_ == CURLE_OK) return {Status::End, {}};
    std::string detail = easy_.errorText();
    if (detail.empty()) detail = Curl().easyStrerror(result_);
    return {Status::Failed, detail};
}

std::string HttpStream::stallText() const {
    return "the connection stalled: no data received for " + durationText(stallTimeout_);
}

}  // namespace ogpt
