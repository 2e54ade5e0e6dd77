// Requests, their order and their ends: the queue, the worker, the exact request, the key's
// secrecy, the stall time-out and shut-down.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <tuple>

#include "ogpt/completion.hpp"
#include "service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ogpt::Chat;
using namespace ogpt_testing;

// Both the missing-key tests and the queued-key test expect this exact text as the system message.
const std::string keyMessage =
    "You have not provided the OpenAI API Key. Please add it to the settings screen.";

// UserText is set to something that differs from FullText, so a request built from it would show
// which of the two was used.
Chat historyChat(const std::string& fullText) {
    Chat chat;
    chat.FullText = fullText;
    chat.UserText = "not sent";
    return chat;
}

using CompletionQueue = ServiceTest;

// With no key, both a real question and an empty text get the key message. This shows that the key
// is checked before the text, and that no request reaches the server.
TEST_F(CompletionQueue, MissingKeyIsReportedBeforeAnEmptyTextAndNothingIsSent) {
    ogpt::OpenAiApiKey.clear();
    // Each literal is copied into a std::string, so it can be streamed into the failure message
    // and passed to Run.
    for (const std::string text : {"question", ""}) {
        ::testing::internal::CaptureStderr();
        std::vector<Chat> chats = Run(text);
        std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(chats.size(), 1u) << "text '" << text << "'";
        EXPECT_EQ(chats[0].FullText, keyMessage);
        EXPECT_EQ(chats[0].From, "system");
        EXPECT_TRUE(chats[0].IsEnd);
        // The stderr log line is checked separately from the chat message shown to the user.
        EXPECT_NE(logged.find("Missing API KEY"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());
}

// A history is passed with an empty text; history alone is not something to complete, so only the
// empty-string message comes back.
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

// Icon is set to the same role as From, and UserText is made to differ from FullText. The request
// bodies below then show that only From and FullText are sent.
Chat said(const std::string& from, const std::string& fullText) {
    Chat chat;
    chat.From = from;
    chat.Icon = from;
    chat.FullText = fullText;
    chat.UserText = "shown, not sent";
    return chat;
}

// Three turns, the second of which failed after a partial answer and the third was stopped:
// who said what goes as roles, the service's messages never go, and the text goes once.
TEST_F(CompletionQueue, SendsTheConversationWithRolesAndTheTextOnce) {
    // SetDefault answers every request with a stream of "ok", so both runs below complete.
    server.SetDefault(StreamResponse({"ok"}));
    // In the expected body, "chatbot" becomes role "assistant" and the cut-short partial answer is
    // still sent. The turns from "system" are left out, as is the user turn with empty text. The
    // new text is added once, as the last user message.
    std::vector<Chat> history = {
        said("user", "Why is the sky blue?"),
        said("chatbot", "Scattering."),
        said("user", "And at night?"),
        said("chatbot", "It is dark because"),
        said("system", "There was an error: the answer was cut short"),
        said("user", "Go on"),
        said("system",
             "You have not provided the OpenAI API Key. Please add it to the "
             "settings screen."),
        said("user", ""),
        said("system", "Stopped."),
    };
    Run("And the sun?", history);
    // With no history given, the second request holds only its own text, so nothing carries over
    // from the earlier run.
    Run("only");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"model":"gpt-3.5-turbo","messages":[)"
                                R"({"role":"user","content":"Why is the sky blue?"},)"
                                R"({"role":"assistant","content":"Scattering."},)"
                                R"({"role":"user","content":"And at night?"},)"
                                R"({"role":"assistant","content":"It is dark because"},)"
                                R"({"role":"user","content":"Go on"},)"
                                R"({"role":"user","content":"And the sun?"}],"stream":true})");
    EXPECT_EQ(requests[1].body,
              R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"only"}],)"
              R"("stream":true})");
}

TEST_F(CompletionQueue, AsksForTheModelNamedByTheEnvironment) {
    server.SetDefault(StreamResponse({"ok"}));
    // A set OPENAI_MODEL names the model, and setenv with overwrite 1 replaces any value already
    // there. An empty value is treated like an unset one, which falls back to "gpt-3.5-turbo".
    for (const char* model : {"local-model", ""}) {
        setenv("OPENAI_MODEL", model, 1);
        Run("q");
    }
    unsetenv("OPENAI_MODEL");
    Run("q");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].body.starts_with(R"({"model":"local-model",)")) << requests[0].body;
    EXPECT_TRUE(requests[1].body.starts_with(R"({"model":"gpt-3.5-turbo",)")) << "empty is unset";
    EXPECT_TRUE(requests[2].body.starts_with(R"({"model":"gpt-3.5-turbo",)"));
}

// The key changes while a request waits: each request keeps the key it was queued with.
TEST_F(CompletionQueue, EachRequestCarriesTheKeyOfItsQueueing) {
    // The first response is held at the gate, so the key can change twice while the second and
    // third requests wait in the queue.
    auto release = std::make_shared<Gate>();
    server.Enqueue(StreamResponse({"one"}).WaitFor(release));
    server.Enqueue(StreamResponse({"two"}));
    ogpt::OpenAiApiKey = "sk-first-key-0001";
    ogpt::RequestCompletion(Message("one"), {}, log.Recorder(0));
    ogpt::OpenAiApiKey = "sk-second-key-0002";
    ogpt::RequestCompletion(Message("two"), {}, log.Recorder(1));
    // The third request is queued with an empty key. It is never sent, which leaves two server
    // requests, and its last chat is the key message.
    ogpt::OpenAiApiKey.clear();
    ogpt::RequestCompletion(Message("three"), {}, log.Recorder(2));
    release->Open();
    Drain();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-first-key-0001");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer sk-second-key-0002");
    EXPECT_EQ(log.Chats().back().FullText, keyMessage);
}

TEST_F(CompletionQueue, SendsExactlyThisRequest) {
    server.Enqueue(StreamResponse({"ok"}));
    // A base URL ending in "/v1/" still gives the path "/v1/chat/completions" with one slash, as
    // the expected request line shows.
    setenv("OPENAI_BASE_URL", (server.url() + "/v1/").c_str(), 1);
    Run("Tom & <Jerry>");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string body =
        R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"Tom \u0026 )"
        R"(\u003cJerry\u003e"}],"stream":true})";
    // The whole raw request is compared, so the header order and each header value are fixed.
    // Content-Length is the body's size in bytes.
    EXPECT_EQ(requests[0].raw,
              "POST /v1/chat/completions HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "Accept-Encoding: gzip, deflate\r\n"
                  "Content-Type: application/json\r\n"
                  "Accept: text/event-stream\r\n"
                  "Cache-Control: no-cache\r\n"
                  "Connection: keep-alive\r\n"
                  "Authorization: Bearer " +
                  std::string(kKey) +
                  "\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "\r\n" +
                  body);
}

TEST_F(CompletionQueue, KeyAppearsNowhereButInTheAuthorizationHeader) {
    const std::string key = kKey;
    // The first answer is a 401 whose message holds the key. The second streams one chunk and then
    // an error object that also holds the key.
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

    // Two chats come from each run. Only the first and the fourth are checked for their text: the
    // 401 error and the in-stream error, each with the key replaced by "***".
    ASSERT_EQ(chats.size(), 4u);
    EXPECT_EQ(chats[0].FullText,
              "There was an error: error, status code: 401, message: Incorrect API key "
              "provided: ***");
    EXPECT_EQ(chats[3].FullText, "There was an error: error, you sent ***");
    // The key must appear in no chat text, on stdout or on stderr, while the request header still
    // carries it in full.
    for (const Chat& chat : chats) EXPECT_EQ(chat.FullText.find(key), std::string::npos);
    EXPECT_EQ(console.find(key), std::string::npos) << console;
    EXPECT_EQ(logged.find(key), std::string::npos) << logged;
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer " + key);
}

TEST_F(CompletionQueue, KeyThatCannotBeAHeaderIsRefusedBeforeSending) {
    // A CR LF in the key would start a new header line, so the key is refused and no request
    // reaches the server.
    ogpt::OpenAiApiKey = std::string(kKey) + "\r\nX-Injected: 1";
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
    // "onnect" matches both "Connect" and "connect" in whatever connection error text comes back.
    EXPECT_NE(chats[0].FullText.find("onnect"), std::string::npos) << chats[0].FullText;
    EXPECT_TRUE(console.starts_with("ChatCompletionStream error: ")) << console;
}

TEST_F(CompletionQueue, ForwardsEachPieceBeforeTheNextArrives) {
    // The second piece is only sent once the first has reached the callback: a service that
    // waited for more of the body would stall here.
    auto firstSeen = std::make_shared<Gate>();
    // The server sends "B" only after the gate opens, and the callback opens the gate, so "B" can
    // arrive only once "A" has been handed over.
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .WaitFor(firstSeen)
                       .Body(DataEvent(ChunkJson("B")))
                       .Body(testing_support::DoneEvent()));
    std::vector<Chat> chats;
    std::mutex mutex;
    // The callback may run on the worker thread, so the vector is guarded and read under the same
    // mutex after Drain.
    ogpt::RequestCompletion(Message("q"), {}, [&](Chat& chat) {
        std::lock_guard lock(mutex);
        chats.push_back(chat);
        firstSeen->Open();
    });
    Drain();
    std::lock_guard lock(mutex);
    // Each update carries only what the answer gained, at the length of what it follows.
    ASSERT_EQ(chats.size(), 3u);
    // Each update carries only the new piece, and TextOffset is the length of the answer before
    // it. "A" comes at 0, "B" at 1, and the final empty end update at 2.
    const std::pair<std::string, std::size_t> pieces[] = {{"A", 0}, {"B", 1}, {"", 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chats[i].FullText, pieces[i].first) << i;
        EXPECT_EQ(chats[i].UserText, pieces[i].first) << i;
        EXPECT_EQ(chats[i].TextOffset, pieces[i].second) << i;
        EXPECT_EQ(chats[i].IsEnd, i == 2) << i;
    }
}

TEST_F(CompletionQueue, RequestsAreAnsweredInOrderWithoutBlockingTheCaller) {
    constexpr int kCount = 15;
    auto release = std::make_shared<Gate>();
    // Only the first response waits on the gate; the other fourteen stream "r<i>a", "b" and then
    // done.
    for (int i = 0; i < kCount; ++i) {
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
    // Waiting until the server has the first request makes sure the worker has taken it before the
    // others are queued.
    ASSERT_TRUE(server.WaitForRequests(1));
    auto queueing = std::async(std::launch::async, [&] {
        for (int i = 1; i < kCount; ++i) {
            ogpt::RequestCompletion(Message("q" + std::to_string(i)), {}, log.Recorder(i));
        }
    });
    ASSERT_EQ(queueing.wait_for(10s), std::future_status::ready) << "RequestCompletion blocked";
    ogpt::QueueLength length = ogpt::CurrentQueueLength();
    // With the first request running, the other fourteen split into kQueueCapacity queued and the
    // rest counted as waiting.
    EXPECT_EQ(length.queued, ogpt::kQueueCapacity);
    EXPECT_EQ(length.waiting, kCount - 1 - ogpt::kQueueCapacity);

    release->Open();
    Drain();
    std::vector<int> labels = log.Labels();
    std::vector<Chat> chats = log.Chats();
    ASSERT_EQ(chats.size(), 3u * kCount);
    // Each request must produce exactly three callbacks in a row (two chunks and the end), under
    // its own label and one shared ID. The server must receive the requests in the order they were
    // made.
    for (int i = 0; i < kCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            std::size_t at = static_cast<std::size_t>(3 * i + k);
            ASSERT_EQ(labels[at], i) << "callbacks of two requests interleave at " << at;
            EXPECT_EQ(chats[at].ID, chats[3 * i].ID);
            EXPECT_EQ(chats[at].IsEnd, k == 2);
        }
        EXPECT_EQ(chats[3 * i + 2].FullText, "r" + std::to_string(i) + "ab");
        EXPECT_EQ(server.Requests()[static_cast<std::size_t>(i)].body,
                  ogpt::BuildRequestBody("gpt-3.5-turbo", {{"user", "q" + std::to_string(i)}}));
    }
    EXPECT_NE(chats[0].ID, chats[3].ID);
}

TEST_F(CompletionQueue, SilentServerIsGivenUpBeforeTheHeaders) {
    // Setting the stall time-out to 300 ms makes a silent server fail quickly, and the time-out
    // value appears in the error text.
    ogpt::SetStallTimeout(300ms);
    // The gate is never opened, so no headers or body are ever sent.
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
    // The 100 ms pause stays under the 300 ms time-out, so the stream goes on. The gate after "B"
    // is never opened, which stalls the stream.
    server.Enqueue(ScriptedResponse(200)
                       .Body(DataEvent(ChunkJson("A")))
                       .Pause(100ms)  // shorter silences are fine
                       .Body(DataEvent(ChunkJson("B")))
                       .WaitFor(std::make_shared<Gate>()));
    std::vector<Chat> chats = Run("question");
    // The four callbacks are "A", "B", an end update expected to read "AB", and a system error
    // message. The last two are both marked CutShort.
    ASSERT_EQ(chats.size(), 4u);
    EXPECT_EQ(chats[2].FullText, "AB");
    EXPECT_TRUE(chats[2].IsEnd);
    EXPECT_EQ(chats[2].Ending, ogpt::AnswerEnding::CutShort);
    EXPECT_EQ(chats[3].Ending, ogpt::AnswerEnding::CutShort);
    EXPECT_EQ(chats[3].FullText, "There was an error: the answer was cut short");
}

TEST_F(CompletionQueue, StopThreadAbortsTheRunningTransferWithoutCallbacks) {
    // The stall time-out stays long: only the stop can end this transfer.
    server.Enqueue(
        ScriptedResponse(200).Body(DataEvent(ChunkJson("A"))).WaitFor(std::make_shared<Gate>()));
    // The first response sends "A" and then holds forever, so after the first callback this
    // request is certain to be running.
    ogpt::RequestCompletion(Message("running"), {}, log.Recorder(0));
    ASSERT_TRUE(log.WaitForSize(1, 10s));
    for (int i = 1; i <= 3; ++i) ogpt::RequestCompletion(Message("queued"), {}, log.Recorder(i));

    // StopThread is called from another thread, so a hang shows up as a time-out rather than a
    // stuck test.
    auto stopping = std::async(std::launch::async, [] { ogpt::StopThread(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "StopThread hangs";
    stopping.get();
    // Only the one callback from before the stop is allowed: neither the aborted transfer nor the
    // three queued requests may call back.
    EXPECT_EQ(log.Size(), 1u) << "a dropped request made a callback";
    EXPECT_TRUE(server.WaitForHangUps(1)) << "the transfer was not aborted";
    EXPECT_EQ(ogpt::CurrentQueueLength().queued, 0u);

    // The service starts again, and the dropped requests stay dropped.
    server.Enqueue(StreamResponse({"again"}));
    // The worker is restarted after the stop so the next Run can be served.
    ogpt::StartThread();
    std::vector<Chat> chats = Run("after restart");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].FullText, "again");
    // A log size of 3 is the one earlier chat plus the two from the restarted run, so no dropped
    // request called back.
    EXPECT_EQ(log.Size(), 3u);
}

// Two owners, as two agents are: stopping one ends its running and waiting requests and
// leaves the other's alone.
class StopRequests : public ServiceTest {
protected:
    // The callbacks as (label, From, text, ending), for one comparison.
    std::vector<std::tuple<int, std::string, std::string, ogpt::AnswerEnding>> Seen() const {
        // Labels and chats are read as separate copies and paired by index.
        std::vector<std::tuple<int, std::string, std::string, ogpt::AnswerEnding>> seen;
        std::vector<int> labels = log.Labels();
        std::vector<Chat> chats = log.Chats();
        for (std::size_t i = 0; i < chats.size(); ++i) {
            seen.emplace_back(labels[i], chats[i].From, chats[i].FullText, chats[i].Ending);
        }
        return seen;
    }
    // The two chars serve only as owner tokens: their addresses are passed to RequestCompletion
    // and StopRequests.
    const char ownerA = 'a';
    const char ownerB = 'b';
};

using ogpt::AnswerEnding;

TEST_F(StopRequests, EndTheOwnersRunningAndWaitingRequestsInOrder) {
    server.Enqueue(
        ScriptedResponse(200).Body(DataEvent(ChunkJson("A"))).WaitFor(std::make_shared<Gate>()));
    server.Enqueue(StreamResponse({"b"}));
    // a1 runs and holds after "A", while b1 and a2 wait behind it, with a2 queued after another
    // owner's request.
    ogpt::RequestCompletion(Message("a1"), {}, log.Recorder(0), &ownerA);
    ogpt::RequestCompletion(Message("b1"), {}, log.Recorder(1), &ownerB);
    ogpt::RequestCompletion(Message("a2"), {}, log.Recorder(2), &ownerA);
    ASSERT_TRUE(log.WaitForSize(1, 10s));

    // Stopping owner a ends a1 with a Stopped update and a "Stopped." message, and ends a2 at once
    // without sending it. b1 then runs to Complete, so only two requests reach the server.
    ogpt::StopRequests(&ownerA);
    Drain();
    using Row = std::tuple<int, std::string, std::string, AnswerEnding>;
    EXPECT_EQ(Seen(), (std::vector<Row>{{0, "chatbot", "A", AnswerEnding::Open},
                                        {0, "chatbot", "A", AnswerEnding::Stopped},
                                        {0, "system", "Stopped.", AnswerEnding::Stopped},
                                        {2, "system", "Stopped.", AnswerEnding::Stopped},
                                        {1, "chatbot", "b", AnswerEnding::Open},
                                        {1, "chatbot", "b", AnswerEnding::Complete}}));
    EXPECT_TRUE(server.WaitForHangUps(1)) << "the transfer was not aborted";
    EXPECT_EQ(server.Requests().size(), 2u) << "a stopped request was sent";
}

// While another owner's answer holds the worker, a waiting request is stopped at once.
TEST_F(StopRequests, EndAWaitingRequestWithoutWaitingForTheRunningOne) {
    // The gate holds back the headers' following body whole, so b1 cannot finish before the stop
    // below.
    auto release = std::make_shared<Gate>();
    // The answer is held back whole, so the running request cannot end before the stop.
    server.Enqueue(ScriptedResponse(200)
                       .Header("Content-Type", "text/event-stream")
                       .WaitFor(release)
                       .Body(DataEvent(ChunkJson("b")))
                       .Body(DoneEvent()));
    ogpt::RequestCompletion(Message("b1"), {}, log.Recorder(0), &ownerB);
    ASSERT_TRUE(server.WaitForRequests(1));
    ogpt::RequestCompletion(Message("a1"), {}, log.Recorder(1), &ownerA);

    // a1 is still waiting behind b1. Its "Stopped." must arrive as the first callback, before b1
    // gives anything.
    ogpt::StopRequests(&ownerA);
    ASSERT_TRUE(log.WaitForSize(1, 10s));
    using Row = std::tuple<int, std::string, std::string, AnswerEnding>;
    EXPECT_EQ(Seen(), (std::vector<Row>{{1, "system", "Stopped.", AnswerEnding::Stopped}}));
    release->Open();
    Drain();
    // After release, b1 adds its two updates and ends Complete. a1 was never sent, so the server
    // saw only one request.
    EXPECT_EQ(log.Size(), 3u);
    EXPECT_EQ(std::get<3>(Seen().back()), AnswerEnding::Complete);
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
