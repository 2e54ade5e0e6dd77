/*
 * Runs a scripted HTTP/1.1 server on a loopback port, served by one background thread. The
 * constructor binds a port chosen by the kernel and starts run. run accepts one connection at a
 * time and hands it to serve. serve reads the request with readRequest and records it, then takes
 * the next script from nextResponse and sends it step by step with play. The mutex_ guards the
 * request list, the finished and hang-up counts and the response queue. changed_ wakes test
 * threads waiting on those counts and cuts short a response that is pausing. Stopping sets stop_
 * and signals wakeFd_, which the blocking polls also watch.
 */
#include "support/loopback_server.hpp"

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {
namespace {

// How often a waiting response looks whether its client is still there.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

// The poll has a zero timeout, so this only samples the socket. POLLRDHUP reports that the client
// shut down its side even while no data is pending.
bool peerClosed(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The chunk-size line is in lowercase hex, so a 26-byte chunk is announced as "1a".
std::string hex(std::size_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zx", value);
    return buffer;
}

// A status not listed here still gets a status line, with the generic phrase "Status".
std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Trailing '\r' is also stripped, so a value that still carries its line ending comes out bare.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The request line is split at its first two spaces. For example, "POST /v1/x HTTP/1.1" gives
// method "POST" and target "/v1/x". Each later line splits at its first colon into name and
// trimmed value, and lines without a colon are skipped. The last line has no CRLF after it inside
// `head`, so find returns npos and substr takes the rest.
void parseHead(std::string_view head, RecordedRequest& request) {
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::size_t space = requestLine.find(' ');
    request.method = std::string(requestLine.substr(0, space));
    std::size_t secondSpace = requestLine.find(' ', space + 1);
    request.target = std::string(requestLine.substr(space + 1, secondSpace - space - 1));
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trimmed(line.substr(colon + 1))));
    }
}

}  // namespace

// open_ is set under the lock and waiters are notified after it is released. Waiting threads
// re-check open_ through the predicate in WaitFor.
void Gate::Open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool Gate::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool Gate::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, timeout, [this] { return open_; });
}

ScriptedResponse::ScriptedResponse(int status, Framing framing)
    : status_(status), framing_(framing) {}

ScriptedResponse& ScriptedResponse::Header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedResponse& ScriptedResponse::SetContentLength(std::size_t length) {
    contentLength_ = length;
    return *this;
}

ScriptedResponse& ScriptedResponse::Body(std::string bytes) {
    steps_.push_back({Step::Kind::Body, std::move(bytes), {}, nullptr});
    return *this;
}

ScriptedResponse& ScriptedResponse::Pause(std::chrono::milliseconds duration) {
    steps_.push_back({Step::Kind::Pause, {}, duration, nullptr});
    return *this;
}

ScriptedResponse& ScriptedResponse::WaitFor(std::shared_ptr<Gate> gate) {
    steps_.push_back({Step::Kind::Wait, {}, {}, std::move(gate)});
    return *this;
}

ScriptedResponse& ScriptedResponse::Raw(std::string bytes) {
    steps_.push_back({Step::Kind::Raw, std::move(bytes), {}, nullptr});
    return *this;
}

ScriptedResponse& ScriptedResponse::Cut() {
    steps_.push_back({Step::Kind::Cut, {}, {}, nullptr});
    return *this;
}

// For ContentLength framing the length is the sum of all Body steps. For example, bodies of 3 and
// 5 bytes give "Content-Length: 8", unless SetContentLength replaced that sum.
std::string ScriptedResponse::head() const {
    std::string head =
        "HTTP/1.1 " + std::to_string(status_) + " " + std::string(reasonPhrase(status_)) + "\r\n";
    for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
    switch (framing_) {
        case Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Framing::ContentLength: {
            std::size_t length = 0;
            for (const Step& step : steps_) {
                if (step.kind == Step::Kind::Body) length += step.bytes.size();
            }
            head += "Content-Length: " + std::to_string(contentLength_.value_or(length)) + "\r\n";
            break;
        }
        case Framing::UntilClose:
            head += "Connection: close\r\n";
            break;
    }
    return head + "\r\n";
}

std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Names match only at equal length with a case-insensitive compare, so "content-length"
        // finds "Content-Length". The first match wins.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    return {};
}

// Binding to port 0 lets the kernel pick a free port, and getsockname then reads back the port it
// chose. The thread starts last, so run sees every descriptor already set up.
LoopbackServer::LoopbackServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(listenFd_);
        throw std::runtime_error(std::strerror(error));
    }
    port_ = ntohs(address.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // The eventfd write wakes polls in run and readRequest, and notify_all wakes a response
    // sleeping in waitWhileConnected. The join comes before the closes, so the thread never
    // touches a closed descriptor.
    stop_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    changed_.notify_all();
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string LoopbackServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::Enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    responses_.push_back(std::move(response));
}

void LoopbackServer::SetDefault(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    default_ = std::move(response);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t LoopbackServer::FinishedResponses() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t LoopbackServer::HangUps() const {
    std::lock_guard lock(mutex_);
    return hangUps_;
}

bool LoopbackServer::WaitForHangUps(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hangUps_ >= count; });
}

void LoopbackServer::run() {
    while (!stop_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A readable wakeFd_ means the server is stopping. The eventfd is never drained, so every
        // later poll also returns at once.
        if (stop_.load() || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Serving inline keeps connections strictly one at a time; further clients wait in the
        // listen backlog of 16. The connection is closed after its response, which is what ends an
        // UntilClose or Cut response.
        serve(fd);
        ::close(fd);
    }
}

void LoopbackServer::serve(int fd) {
    std::optional<RecordedRequest> request = readRequest(fd);
    if (!request) return;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(*request));
    }
    // Waiters are notified as soon as the request is recorded, so WaitForRequests can return while
    // its response is still pausing or held at a gate.
    changed_.notify_all();
    bool played = play(fd, nextResponse());
    {
        std::lock_guard lock(mutex_);
        // A script that ends in Cut counts as finished here, not as a hang-up.
        ++(played ? finished_ : hangUps_);
    }
    changed_.notify_all();
}

std::optional<RecordedRequest> LoopbackServer::readRequest(int fd) {
    std::string raw;
    std::size_t headEnd = std::string::npos;
    std::size_t expected = std::string::npos;
    char buffer[16384];
    // Until the blank line after the head arrives, the total length is unknown and reading
    // continues. Once it arrives, expected is the head plus four bytes plus Content-Length. For
    // example, the head ending at offset 100 with Content-Length 20 gives 124. A request with no
    // Content-Length counts as having no body.
    while (expected == std::string::npos || raw.size() < expected) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
        // Watching wakeFd_ lets the destructor interrupt a client that is slow to send its
        // request.
        if (stop_.load()) return std::nullopt;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        // A client that closes before its request is complete gets no response, and nothing is
        // recorded.
        if (received <= 0) return std::nullopt;
        raw.append(buffer, static_cast<std::size_t>(received));
        if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
            RecordedRequest probe;
            parseHead(std::string_view(raw).substr(0, headEnd), probe);
            std::string length = probe.Header("Content-Length");
            expected = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
        }
    }
    RecordedRequest request;
    parseHead(std::string_view(raw).substr(0, headEnd), request);
    request.body = raw.substr(headEnd + 4);
    request.raw = std::move(raw);
    return request;
}

ScriptedResponse LoopbackServer::nextResponse() {
    std::lock_guard lock(mutex_);
    if (!responses_.empty()) {
        ScriptedResponse response = std::move(responses_.front());
        responses_.pop_front();
        return response;
    }
    // The default is copied, so it stays in place to answer every later request that finds the
    // queue empty.
    if (default_) return *default_;
    return ScriptedResponse(500, ScriptedResponse::Framing::ContentLength)
        .Body("no scripted response");
}

bool LoopbackServer::play(int fd, const ScriptedResponse& response) {
    using Kind = ScriptedResponse::Step::Kind;
    const bool chunked = response.framing_ == ScriptedResponse::Framing::Chunked;
    bool headSent = false;
    bool rawUsed = false;
    // The head goes out lazily, before the first Body step. A Pause or Wait placed before any Body
    // therefore also holds back the status line.
    auto sendHead = [&] {
        if (headSent) return true;
        headSent = true;
        return sendAll(fd, response.head());
    };
    for (const auto& step : response.steps_) {
        if (stop_.load()) return false;
        bool ok = true;
        switch (step.kind) {
            case Kind::Body:
                ok = sendHead();
                // An empty Body step sends nothing in Chunked mode, since a zero-size chunk would
                // end the body early.
                if (ok && chunked && !step.bytes.empty()) {
                    ok = sendAll(fd, hex(step.bytes.size()) + "\r\n" + step.bytes + "\r\n");
                } else if (ok && !chunked) {
                    ok = sendAll(fd, step.bytes);
                }
                break;
            case Kind::Pause:
                ok = waitWhileConnected(fd, std::chrono::steady_clock::now() + step.duration,
                                        [] { return false; });
                break;
            case Kind::Wait:
                ok = waitWhileConnected(fd, std::chrono::steady_clock::time_point::max(),
                                        [&] { return step.gate->IsOpen(); });
                break;
            case Kind::Raw:
                // Raw marks the head as already sent, so no generated head follows. rawUsed also
                // suppresses the closing zero chunk.
                headSent = true;
                rawUsed = true;
                ok = sendAll(fd, step.bytes);
                break;
            case Kind::Cut:
                // Cut returns without the head or the closing chunk; the connection is closed by
                // run afterwards.
                return true;
        }
        if (!ok) return false;
    }
    // A script with no Body steps still sends its head here, which gives an empty body.
    if (!sendHead()) return false;
    // Only a chunked script without Raw steps gets the terminating zero-size chunk.
    return rawUsed || !chunked || sendAll(fd, "0\r\n\r\n");
}

bool LoopbackServer::sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE in the test process. The loop also handles partial sends.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

template <typename Done>
bool LoopbackServer::waitWhileConnected(int fd, std::chrono::steady_clock::time_point deadline,
                                        Done done) {
    // The client and the stop flag are checked before `done`, so a hang-up is reported even when
    // the gate is already open.
    for (;;) {
        if (stop_.load() || peerClosed(fd)) return false;
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::unique_lock lock(mutex_);
        // Each sleep lasts at most kWatchInterval, so a hang-up is noticed within about 10 ms. The
        // destructor's notify_all ends the sleep early. Pause steps pass a `done` that never
        // holds, and Wait steps pass a deadline that never comes.
        changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWatchInterval));
    }
}

}  // namespace testing_support
