#pragma once
// A running completion service pointed at a loopback server, and a record of every callback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ogpt/completion.hpp"
#include "support/chat_stream.hpp"
#include "support/loopback_server.hpp"

namespace ogpt_testing {

// The server's replies and the pieces of a stream, by the names every service test uses.
using testing_support::ChunkJson;
using testing_support::DataEvent;
using testing_support::DoneEvent;
using testing_support::Gate;
using testing_support::ScriptedResponse;
using testing_support::StreamResponse;
using Framing = ScriptedResponse::Framing;

// Copies of every record the service hands to callbacks, in arrival order.
class CallbackLog {
public:
    ogpt::FnCompletionCallback Recorder(int label);
    void Add(int label, const ogpt::Chat& chat);
    std::vector<ogpt::Chat> Chats() const;
    std::vector<int> Labels() const;
    std::size_t Size() const;
    bool WaitForSize(std::size_t size, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<int, ogpt::Chat>> entries_;
    std::map<std::string, ogpt::Chat> answers_;  // by ID, the whole text so far
};

class ServiceTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "sk-test-SECRET-4f9a0c1d2e3b";

    void SetUp() override;
    void TearDown() override;

    // Queues a request for `text` with the history, then an empty-text request behind it;
    // the second one's message proves the first has made its last callback. Returns the
    // first request's callbacks.
    std::vector<ogpt::Chat> Run(const std::string& text,
                                const std::vector<ogpt::Chat>& history = {});
    // Waits until every request queued so far has been handled.
    void Drain();
    static ogpt::Chat Message(const std::string& fullText);

    testing_support::LoopbackServer server;
    CallbackLog log;
    int nextLabel = 0;
};

}  // namespace ogpt_testing
