// Requests, their order and their ends: the queue, the worker, the exact request, the key's
// secrecy, the stall time-out and shut-down.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "ogpt/completion.hpp"
#include "service_fixture.hpp"
#include "support/chat_stream.hpp"

namespace {

using namespace std::chrono_literals;
using ogpt::Chat;
using ogpt_testing::ServiceTest;
using testing_support::ChunkJson;
using testing_support::DataEvent;
using testing_support::Gate;
using testing_support::ScriptedResponse;
using testing_support::StreamResponse;

const std::string keyMessage =
    "You have not provided the OpenAI API Key. Please add it to the settings screen.";

Chat historyChat(const std::string& fullText) {
    Chat chat;
    chat.FullText = fullText;
    chat.UserText = "not sent";
    return chat;
}

using CompletionQueue = ServiceTest;

TEST_F(CompletionQueue, MissingKeyIsReportedBeforeAnEmptyTextAndNothingIsSent) {
    ogpt::OpenAiApiKey.clear();
    for (const std::string text : {"question", ""}) {
        ::testing::internal::CaptureStderr();
        std::vector<Chat> chats = Run(text);
        std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(chats.size(), 1u) << "text '" << text << "'";
        EXPECT_EQ(chats[0].FullText, keyMessage);
        EXPECT_EQ(chats[0].From, "system");
        EXPECT_TRUE(chats[0].IsEnd);
        EXPECT_NE(logged.find("Missing API KEY"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CompletionQueue, EmptyTextGetsItsMessageAndNothingIsSent) {
    ::testing::internal::CaptureStderr();
    std::vector<Chat> chats = Run("", {historyChat("history is not enough")});
    std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].FullText, "You have not provided a string to complete.");
    EXPECT_EQ(chats[0].From, "system");
    EXPECT_TRUE(chats[0].IsEnd);
    EXPECT_NE(logged.find("Missing string"), std::string::npos);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CompletionQueue, SendsThePastChatsAndTheTextRunTogether) {
    server.SetDefault(StreamResponse({"ok"}));
    Run("C", {historyChat("A"), historyChat("B\n")});
    Run("only");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, ogpt::BuildRequestBody("user", "AB\nC"));
    EXPECT_EQ(requests[1].body, ogpt::BuildRequestBody("user", "only"));
}

TEST_F(CompletionQueue, SendsExactlyThisRequest) {
    server.Enqueue(StreamResponse({"ok"}));
    setenv("OPENAI_BASE_URL", (server.url() + "/v1/").c_str(), 1);
    Run("Tom & <Jerry>");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string body =
        R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"Tom \u0026 )"
        R"(\u003cJerry\u003e"}],"stream":true})";
    EXPECT_EQ(requests[0].raw, "POST /v1/chat/completions HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                               "Content-Type: application/json\r\n"
                               "Accept: text/event-stream\r\n"
                               "Cache-Control: no-cache\r\n"
                               "Connection: keep-alive\r\n"
                               "Authorization: Bearer " + std::string(Key) + "\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n"
                               "\r\n" + body);
}

TEST_F(CompletionQueue, KeyAppearsNowhereButInTheAuthorizationHeader) {
    const std::string key = Key;
    server.Enqueue(testing_support::ErrorResponse(401, "Incorrect API key provided: " + key));
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .Body("{\"error\":{\"message\":\"you sent " + key + "\"}}\n"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<Chat> chats = Run("first");
    std::vector<Chat> more = Run("second");
    std::string console = ::testing::internal::GetCapturedStdout();
    std::string logged = ::testing::internal::GetCapturedStderr();
    chats.insert(chats.end(), more.begin(), more.end());

    ASSERT_EQ(chats.size(), 4u);
    EXPECT_EQ(chats[0].FullText,
              "There was an error: error, status code: 401, message: Incorrect API key "
              "provided: ***");
    EXPECT_EQ(chats[3].FullText, "There was an error: error, you sent ***");
    for (const Chat& chat : chats) EXPECT_EQ(chat.FullText.find(key), std::string::npos);
    EXPECT_EQ(console.find(key), std::string::npos) << console;
    EXPECT_EQ(logged.find(key), std::string::npos) << logged;
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer " + key);
}

TEST_F(CompletionQueue, KeyThatCannotBeAHeaderIsRefusedBeforeSending) {
    ogpt::OpenAiApiKey = std::string(Key) + "\r\nX-Injected: 1";
    std::vector<Chat> chats = Run("question");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].FullText,
              "There was an error: the API key holds characters that cannot be sent in a header");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CompletionQueue, UnreachableServerIsAnErrorBeforeStreaming) {
    int closedPort;
    {
        testing_support::LoopbackServer gone;
        closedPort = gone.port();
    }
    setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(closedPort)).c_str(), 1);
    ::testing::internal::CaptureStdout();
    std::vector<Chat> chats = Run("question");
    std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_TRUE(chats[0].FullText.starts_with("There was an error: ")) << chats[0].FullText;
    EXPECT_NE(chats[0].FullText.find("onnect"), std::string::npos) << chats[0].FullText;
    EXPECT_TRUE(console.starts_with("ChatCompletionStream error: ")) << console;
}

TEST_F(CompletionQueue, ForwardsEachPieceBeforeTheNextArrives) {
    // The second piece is only sent once the first has reached the callback: a service that
    // waited for more of the body would stall here.
    auto firstSeen = std::make_shared<Gate>();
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .WaitFor(firstSeen)
                       .Body(DataEvent(ChunkJson("B")))
                       .Body(testing_support::DoneEvent()));
    std::vector<Chat> chats;
    std::mutex mutex;
    ogpt::RequestCompletion(Message("q"), {}, [&](Chat& chat) {
        std::lock_guard lock(mutex);
        chats.push_back(chat);
        firstSeen->Open();
    });
    Drain();
    std::lock_guard lock(mutex);
    // Each update carries only what the answer gained, at the length of what it follows.
    ASSERT_EQ(chats.size(), 3u);
    const std::pair<std::string, std::size_t> pieces[] = {{"A", 0}, {"B", 1}, {"", 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chats[i].FullText, pieces[i].first) << i;
        EXPECT_EQ(chats[i].UserText, pieces[i].first) << i;
        EXPECT_EQ(chats[i].TextOffset, pieces[i].second) << i;
        EXPECT_EQ(chats[i].IsEnd, i == 2) << i;
    }
}

TEST_F(CompletionQueue, RequestsAreAnsweredInOrderWithoutBlockingTheCaller) {
    constexpr int count = 15;
    auto release = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i) {
        ScriptedResponse response(200);
        if (i == 0) response.WaitFor(release);
        response.Body(DataEvent(ChunkJson("r" + std::to_string(i) + "a")))
            .Body(DataEvent(ChunkJson("b")))
            .Body(testing_support::DoneEvent());
        server.Enqueue(response);
    }
    // The first request is taken by the worker and held by the server; the others must
    // queue without blocking this thread, which alone can release the server.
    ogpt::RequestCompletion(Message("q0"), {}, log.Recorder(0));
    ASSERT_TRUE(server.WaitForRequests(1));
    auto queueing = std::async(std::launch::async, [&] {
        for (int i = 1; i < count; ++i) {
            ogpt::RequestCompletion(Message("q" + std::to_string(i)), {}, log.Recorder(i));
        }
    });
    ASSERT_EQ(queueing.wait_for(10s), std::future_status::ready) << "RequestCompletion blocked";
    ogpt::QueueLength length = ogpt::CurrentQueueLength();
    EXPECT_EQ(length.queued, ogpt::QueueCapacity);
    EXPECT_EQ(length.waiting, count - 1 - ogpt::QueueCapacity);

    release->Open();
    Drain();
    std::vector<int> labels = log.Labels();
    std::vector<Chat> chats = log.Chats();
    ASSERT_EQ(chats.size(), 3u * count);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            std::size_t at = static_cast<std::size_t>(3 * i + k);
            ASSERT_EQ(labels[at], i) << "callbacks of two requests interleave at " << at;
            EXPECT_EQ(chats[at].ID, chats[3 * i].ID);
            EXPECT_EQ(chats[at].IsEnd, k == 2);
        }
        EXPECT_EQ(chats[3 * i + 2].FullText, "r" + std::to_string(i) + "ab");
        EXPECT_EQ(server.Requests()[static_cast<std::size_t>(i)].body,
                  ogpt::BuildRequestBody("user", "q" + std::to_string(i)));
    }
    EXPECT_NE(chats[0].ID, chats[3].ID);
}

TEST_F(CompletionQueue, SilentServerIsGivenUpBeforeTheHeaders) {
    ogpt::SetStallTimeout(300ms);
    server.Enqueue(ScriptedResponse(200).WaitFor(std::make_shared<Gate>()));
    ::testing::internal::CaptureStdout();
    std::vector<Chat> chats = Run("question");
    std::string console = ::testing::internal::GetCapturedStdout();
    const std::string error = "the connection stalled: no data received for 300 ms";
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].FullText, "There was an error: " + error);
    EXPECT_EQ(console, "ChatCompletionStream error: " + error + "\n");
}

TEST_F(CompletionQueue, SilentStreamIsGivenUpWithThePartialAnswer) {
    ogpt::SetStallTimeout(300ms);
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .Pause(100ms)  // shorter silences are fine
                       .Body(DataEvent(ChunkJson("B")))
                       .WaitFor(std::make_shared<Gate>()));
    std::vector<Chat> chats = Run("question");
    ASSERT_EQ(chats.size(), 4u);
    EXPECT_EQ(chats[2].FullText, "AB");
    EXPECT_TRUE(chats[2].IsEnd);
    EXPECT_EQ(chats[3].FullText,
              "There was an error: the connection stalled: no data received for 300 ms");
}

TEST_F(CompletionQueue, StopThreadAbortsTheRunningTransferWithoutCallbacks) {
    // The stall time-out stays long: only the stop can end this transfer.
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .WaitFor(std::make_shared<Gate>()));
    ogpt::RequestCompletion(Message("running"), {}, log.Recorder(0));
    ASSERT_TRUE(log.WaitForSize(1, 10s));
    for (int i = 1; i <= 3; ++i) ogpt::RequestCompletion(Message("queued"), {}, log.Recorder(i));

    auto stopping = std::async(std::launch::async, [] { ogpt::StopThread(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "StopThread hangs";
    stopping.get();
    EXPECT_EQ(log.Size(), 1u) << "a dropped request made a callback";
    EXPECT_TRUE(server.WaitForHangUps(1)) << "the transfer was not aborted";
    EXPECT_EQ(ogpt::CurrentQueueLength().queued, 0u);

    // The service starts again, and the dropped requests stay dropped.
    server.Enqueue(StreamResponse({"again"}));
    ogpt::StartThread();
    std::vector<Chat> chats = Run("after restart");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].FullText, "again");
    EXPECT_EQ(log.Size(), 3u);
}

}  // namespace
