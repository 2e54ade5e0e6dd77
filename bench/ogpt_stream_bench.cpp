// One streamed answer of 50,000 chunks from a loopback server, consumed by the completion
// service (callbacks counted, console to /dev/null) and by `curl -sN` (to /dev/null), the two
// alternating in one run. The server sends a body built in memory beforehand, in one go.
//
// Counters: service_ms and curl_ms per run; curl_start_ms, curl's own start-up and exchange
// on an empty answer; ratio = service/curl, and ratio_net = service/(curl - curl_start).
// The same for processor time (the worker thread's, and curl's user + system time), which
// a busy machine disturbs less than the elapsed time: cpu_ratio and cpu_ratio_net.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ogpt/completion.hpp"
#include "support/chat_stream.hpp"
#include "support/loopback_server.hpp"

// Handed to posix_spawnp so that curl inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ScriptedResponse;

// runService requires exactly kChunkCount + 1 callbacks for one answer, or it throws.
constexpr int kChunkCount = 50'000;

// Each chunk is one server-sent event: a "data:" line with a JSON delta carrying one word (word0
// to word99, repeating), ended by a blank line. The reserve of 260 bytes per chunk keeps the
// string from regrowing while 50,000 chunks are appended, and the final [DONE] event ends the
// stream.
std::string buildBody() {
    std::string body;
    body.reserve(static_cast<std::size_t>(kChunkCount) * 260);
    for (int i = 0; i < kChunkCount; ++i) {
        body +=
            "data: {\"id\":\"chatcmpl-9xQ2b7\",\"object\":\"chat.completion.chunk\","
            "\"created\":1718000000,\"model\":\"gpt-3.5-turbo-0125\","
            "\"system_fingerprint\":null,\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
        body += "word" + std::to_string(i % 100) + " ";
        body += "\"},\"logprobs\":null,\"finish_reason\":null}],\"obfuscation\":\"kR2x\"}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

ScriptedResponse answer(const std::string& body) {
    // Content-Length framing: the whole body is announced by its length and sent at once, not in
    // chunked pieces.
    ScriptedResponse response(200, ScriptedResponse::Framing::ContentLength);
    response.Header("Content-Type", "text/event-stream");
    response.Body(body);
    return response;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread only; runService calls it inside the completion callback, so it
// measures the thread that runs the callbacks.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// User plus system time, in ms: 1 s and 250,000 µs give 1,250.
double cpuMs(const rusage& usage) {
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
    double elapsedMs = 0;
    double cpuMs = 0;
};

// Standard output goes to /dev/null while a run prints its pieces.
class QuietStdout {
public:
    QuietStdout() {
        // Buffered output is flushed first so that it still reaches the real standard output; the
        // saved descriptor is restored in the destructor. The redirection applies to the whole
        // process, worker threads included.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Signals the end of a request from its callback.
class Finish {
public:
    // done_ is set under the lock, and Wait's predicate returns at once if Set already ran. done_
    // is never reset, so each request needs a fresh Finish.
    void Set() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

Timing runService(testing_support::LoopbackServer& server, const std::string& body) {
    server.Enqueue(answer(body));
    Finish finished;
    long callbacks = 0;
    double firstCpu = 0;
    double lastCpu = 0;
    ogpt::Chat question;
    question.FullText = "Write fifty thousand words.";
    QuietStdout quiet;
    auto start = Clock::now();
    // CPU time runs from the first callback to the one with IsEnd, so connecting and waiting for
    // the first chunk are left out.
    ogpt::RequestCompletion(question, {}, [&](ogpt::Chat& chat) {
        if (++callbacks == 1) firstCpu = threadCpuMs();
        if (chat.IsEnd) {
            lastCpu = threadCpuMs();
            finished.Set();
        }
    });
    finished.Wait();
    auto elapsed = Clock::now() - start;
    // The worker prints its closing line after the last callback; an empty request behind
    // it is answered once that is done.
    Finish drained;
    ogpt::RequestCompletion(ogpt::Chat{}, {}, [&](ogpt::Chat&) { drained.Set(); });
    drained.Wait();
    // Checked only after the drain, when no callback of this answer can still arrive.
    if (callbacks != kChunkCount + 1) throw std::runtime_error("callbacks missing");
    return {milliseconds(elapsed), lastCpu - firstCpu};
}

Timing runCurl(testing_support::LoopbackServer& server, const std::string& body) {
    server.Enqueue(answer(body));
    std::string url = server.url() + "/v1/chat/completions";
    std::vector<std::string> args = {"curl", "-sN", url};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null, so curl's printing of the body is not shown.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Elapsed time includes starting the curl process and waiting for it; wait4 also returns the
    // child's user and system time.
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("curl cannot be started");
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto elapsed = Clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    // A failed curl throws, which ends the benchmark instead of recording a bad time.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
    return {milliseconds(elapsed), cpuMs(usage)};
}

void BM_StreamServiceVsCurl(benchmark::State& state) {
    testing_support::LoopbackServer server;
    // Sends the service's requests to the loopback server; it is set before the worker thread
    // starts.
    setenv("OPENAI_BASE_URL", (server.url() + "/v1").c_str(), 1);
    ogpt::OpenAiApiKey = "sk-bench-0000000000";
    ogpt::StartThread();
    const std::string body = buildBody();

    // Averaged over five runs on an empty body: curl's fixed cost, later subtracted for the _net
    // ratios.
    Timing curlStart;
    constexpr int kStartRuns = 5;
    for (int i = 0; i < kStartRuns; ++i) {
        Timing t = runCurl(server, "");
        curlStart.elapsedMs += t.elapsedMs / kStartRuns;
        curlStart.cpuMs += t.cpuMs / kStartRuns;
    }

    Timing service;
    Timing curl;
    int runs = 0;
    for (auto _ : state) {
        Timing s;
        Timing c;
        // The order alternates so that neither client always runs first or second.
        if (runs % 2 == 0) {
            s = runService(server, body);
            c = runCurl(server, body);
        } else {
            c = runCurl(server, body);
            s = runService(server, body);
        }
        // With UseManualTime the reported time per iteration is the service's elapsed time alone;
        // curl's time shows only in the counters.
        state.SetIterationTime(s.elapsedMs / 1000);
        // Dividing by max_iterations turns the sums into means, which holds because Iterations(20)
        // fixes the count: 20 runs of 400 ms each add 20 apiece, giving 400.
        service.elapsedMs += s.elapsedMs / state.max_iterations;
        service.cpuMs += s.cpuMs / state.max_iterations;
        curl.elapsedMs += c.elapsedMs / state.max_iterations;
        curl.cpuMs += c.cpuMs / state.max_iterations;
        ++runs;
    }
    ogpt::StopThread();
    state.counters["service_ms"] = service.elapsedMs;
    state.counters["curl_ms"] = curl.elapsedMs;
    state.counters["curl_start_ms"] = curlStart.elapsedMs;
    state.counters["ratio"] = service.elapsedMs / curl.elapsedMs;
    // Net of curl's start-up: service 600 ms, curl 500 ms and start-up 100 ms give 600 / 400 =
    // 1.5.
    state.counters["ratio_net"] = service.elapsedMs / (curl.elapsedMs - curlStart.elapsedMs);
    state.counters["service_cpu_ms"] = service.cpuMs;
    state.counters["curl_cpu_ms"] = curl.cpuMs;
    state.counters["curl_start_cpu_ms"] = curlStart.cpuMs;
    state.counters["cpu_ratio"] = service.cpuMs / curl.cpuMs;
    state.counters["cpu_ratio_net"] = service.cpuMs / (curl.cpuMs - curlStart.cpuMs);
    // The number of processor cores, reported so that runs on different machines can be compared.
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.SetItemsProcessed(static_cast<std::int64_t>(runs) * kChunkCount);
}
BENCHMARK(BM_StreamServiceVsCurl)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
