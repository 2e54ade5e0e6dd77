#pragma once
// A stand-in for the completion service at the agents' boundary, and helpers to drive the
// main loop and read the log.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"
#include "util/main_loop.hpp"
#include "util/print.hpp"

namespace agents_testing {

// Runs the main loop until everything handed to it so far has been handled.
inline void DrainMainLoop() {
    bool done = false;
    util::PostToMainLoop([&done] { done = true; });
    ASSERT_TRUE(testing_support::PumpUntil([&done] { return done; }));
}

struct QueuedRequest {
    ogpt::Chat message;
    std::vector<ogpt::Chat> history;
    ogpt::FnCompletionCallback callback;
};

// Records the requests that agents queue; answers them the way the service does, from a
// thread of its own and with one record that changes in place between calls.
class FakeService {
public:
    FakeService() {
        agents::SetRequester([this](const ogpt::Chat& message,
                                    const std::vector<ogpt::Chat>& history,
                                    ogpt::FnCompletionCallback callback, const void*) {
            requests.push_back({message, history, std::move(callback)});
        });
    }
    ~FakeService() { agents::SetRequester(nullptr); }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Streams pieces of an answer to a request, then its end; returns the answer's ID.
    std::string Answer(std::size_t index, const std::vector<std::string>& pieces) {
        ogpt::Chat answer = AnswerRecord(index, "chatbot");
        RunOnWorker(index, [&](const ogpt::FnCompletionCallback& callback) {
            for (const std::string& piece : pieces) {
                answer.FullText += piece;
                answer.UserText = answer.FullText;
                callback(answer);
            }
            answer.IsEnd = true;
            answer.Ending = ogpt::AnswerEnding::Complete;
            callback(answer);
        });
        return answer.ID;
    }

    // Delivers one record to a request's callback.
    void Deliver(std::size_t index, ogpt::Chat update) {
        RunOnWorker(index, [&](const ogpt::FnCompletionCallback& callback) { callback(update); });
    }

    // A record as the service makes it for a request.
    ogpt::Chat AnswerRecord(std::size_t index, const std::string& from) const {
        ogpt::Chat chat;
        chat.ID = util::NewUUID();
        chat.From = from;
        chat.Icon = from;
        chat.Sequence = 1;
        chat.ChainLevel = requests.at(index).message.ChainLevel;
        chat.ResultDestination = requests.at(index).message.ResultDestination;
        return chat;
    }

    std::vector<std::string> QueuedTexts() const {
        std::vector<std::string> texts;
        for (const auto& request : requests) texts.push_back(request.message.FullText);
        return texts;
    }

    std::vector<QueuedRequest> requests;

private:
    template <typename Work>
    void RunOnWorker(std::size_t index, Work work) {
        ogpt::FnCompletionCallback callback = requests.at(index).callback;
        std::thread worker([&] { work(callback); });
        worker.join();
        DrainMainLoop();
    }
};

// The log file of the process while it lives.
class LogCapture {
public:
    LogCapture() { util::CreateLog(folder_.path()); }
    ~LogCapture() { util::ResetPrintingForTests(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return testing_support::ReadAll(folder_ / "orvu.log"); }
    // Bare copies of logged texts that begin with `text` (each entry also stands once more,
    // behind its time stamp).
    std::size_t CountStartingWith(const std::string& text) const {
        std::string log = Text();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            if (at == 0 || log[at - 1] == '\n') ++count;
        }
        return count;
    }

private:
    testing_support::TempDir folder_;
};

inline std::unique_ptr<agents::Agent> MakeAgent(const std::string& json) {
    auto agent = agents::LoadAgentText(json, "");
    EXPECT_NE(agent, nullptr) << json;
    return agent;
}

}  // namespace agents_testing
