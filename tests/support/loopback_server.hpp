#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests. It answers each request with the next
// scripted response, byte for byte as scripted (pauses, cut connections and malformed
// framing included), and records the exact bytes of every request it receives. One
// connection is served at a time, and every connection is closed after its response.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// Holds the responses that wait for it until Open (or until their server stops).
class Gate {
public:
    void Open();
    bool IsOpen() const;
    // Waits at most `timeout` for the gate to open; true when it is open.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

class ScriptedResponse {
public:
    enum class Framing {
        Chunked,        // each Body step is one chunk; "0" chunk at the end of the script
        ContentLength,  // Content-Length is the sum of all Body steps (or SetContentLength)
        UntilClose,     // no length: the body ends when the connection closes
    };

    explicit ScriptedResponse(int status = 200, Framing framing = Framing::Chunked);

    ScriptedResponse& Header(std::string name, std::string value);
    // Overrides the computed Content-Length, e.g. to promise more than is sent.
    ScriptedResponse& SetContentLength(std::size_t length);
    // The status line and headers are sent before the first Body step (or at the end).
    ScriptedResponse& Body(std::string bytes);
    ScriptedResponse& Pause(std::chrono::milliseconds duration);
    ScriptedResponse& WaitFor(std::shared_ptr<Gate> gate);
    // Bytes written exactly as given. A script with Raw steps sends no head of its own and
    // no closing chunk: it writes the whole response itself.
    ScriptedResponse& Raw(std::string bytes);
    // Closes the connection at this point, without finishing the body's framing.
    ScriptedResponse& Cut();

private:
    friend class LoopbackServer;
    struct Step {
        enum class Kind { Body, Pause, Wait, Raw, Cut } kind;
        std::string bytes;
        std::chrono::milliseconds duration{0};
        std::shared_ptr<Gate> gate;
    };
    std::string head() const;

    int status_;
    Framing framing_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::size_t> contentLength_;
    std::vector<Step> steps_;
};

struct RecordedRequest {
    std::string raw;  // every byte received: request line, headers and body
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The first header of that name, without regard to case; empty when absent.
    std::string Header(std::string_view name) const;
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;

    // Responses are used in the order they were queued, one per request.
    void Enqueue(ScriptedResponse response);
    // Answers requests that find the queue empty (otherwise they get a 500).
    void SetDefault(ScriptedResponse response);

    std::vector<RecordedRequest> Requests() const;
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Responses played to their end, and responses given up because the client closed the
    // connection (seen while pausing or waiting, or as a failed write) or the server stops.
    std::size_t FinishedResponses() const;
    std::size_t HangUps() const;
    bool WaitForHangUps(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void run();
    void serve(int fd);
    std::optional<RecordedRequest> readRequest(int fd);
    ScriptedResponse nextResponse();
    // False when the response was given up (client gone, or the server stops).
    bool play(int fd, const ScriptedResponse& response);
    bool sendAll(int fd, std::string_view bytes);
    // Waits until the deadline or until `done` holds; false if the client hung up or the
    // server stops first.
    template <typename Done>
    bool waitWhileConnected(int fd, std::chrono::steady_clock::time_point deadline, Done done);

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedResponse> responses_;
    std::optional<ScriptedResponse> default_;
    std::vector<RecordedRequest> requests_;
    std::size_t finished_ = 0;
    std::size_t hangUps_ = 0;
    std::thread thread_;
};

}  // namespace testing_support
