#pragma once
// One HTTP request whose response body is read piece by piece as it arrives. The transport
// knows nothing of the event stream inside the body.

#include <chrono>
#include <string>
#include <vector>

#include "ogpt/curl_holder.hpp"
#include "ogpt/transfer_canceller.hpp"

namespace ogpt {

class HttpStream {
public:
    struct Request {
        std::string url;
        std::vector<std::string> headers;  // "Name: value" lines
        std::string body;                  // sent with POST
    };

    enum class Status {
        Ok,         // Open: the status and headers arrived; Read: bytes were appended
        End,        // Read: the body ended normally (see Framed for how its end was known)
        Failed,     // see error
        Cancelled,  // the canceller fired; nothing more happens on this stream
    };
    struct Result {
        Status status;
        std::string error;
    };

    // `stallTimeout`: how long the connection may stay silent before the call is given up.
    HttpStream(Request request, std::chrono::milliseconds stallTimeout,
               TransferCanceller* canceller);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Sends the request and waits for the response's status line and headers.
    Result Open();
    long StatusCode() const { return statusCode_; }
    // Headers of the final response, empty when absent.
    const std::string& ContentType() const { return contentType_; }
    const std::string& Location() const { return location_; }
    // The response said where its body ends (a length, or chunks). Without that, the end of
    // the body is only the connection closing, which a cut connection looks like too.
    bool Framed() const { return framed_; }
    // Waits for more of the body and appends it to `into`.
    Result Read(std::string& into);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    void readHeaderLine(std::string_view line);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    void configure();
    // One round of driving the transfer; waits for activity when nothing is ready.
    template <typename Ready>
    Result waitUntil(Ready ready);
    Result finalResult() const;
    std::string stallText() const;

    Request request_;
    std::chrono::milliseconds stallTimeout_;
    TransferCanceller* canceller_;
    CurlSlist headers_;
    CurlMultiHolder multi_;
    CurlHolder easy_;
    TransferCanceller::Registration registration_;
    bool added_ = false;

    std::chrono::steady_clock::time_point lastActivity_;
    bool headersDone_ = false;
    long statusCode_ = 0;
    std::string contentType_;
    std::string location_;
    bool framed_ = false;
    std::string pending_;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    std::string multiError_;
};

}  // namespace ogpt
