// Servers that misbehave: each answer ends the way the reading rules say, and the service
// goes on to serve the next request over a fresh connection.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ogpt::Chat;
using namespace ogpt_testing;

const std::string errorPrefix = "There was an error: ";

// One chunk whose content is written as raw bytes, so that they can be invalid UTF-8.
std::string rawChunk(const std::string& contentBytes) {
    return R"({"choices":[{"index":0,"delta":{"content":")" + contentBytes + R"("}}]})";
}

ScriptedResponse eventStream(std::initializer_list<std::string> bodies,
                             Framing framing = Framing::Chunked) {
    ScriptedResponse response(200, framing);
    response.Header("Content-Type", "text/event-stream");
    for (const auto& body : bodies) response.Body(body);
    return response;
}

struct FaultCase {
    const char* name;
    std::function<ScriptedResponse()> response;
    // The callbacks of the faulty answer: partial answers, then at most one error message.
    std::vector<std::string> answers;  // FullText of each "chatbot" callback, the last one ends
    // The final "system" message starts with "There was an error: " and this; none if absent.
    std::optional<std::string> error;
    bool stalls = false;
};

class ServerFaults : public ServiceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFaults, EndAsTheReadingRulesSayAndTheNextRequestIsServed) {
    const FaultCase& c = GetParam();
    if (c.stalls) ogpt::SetStallTimeout(300ms);
    server.Enqueue(c.response());
    server.Enqueue(StreamResponse({"next ", "answer"}));

    ::testing::internal::CaptureStdout();
    std::vector<Chat> faulty = Run("question");
    std::vector<Chat> next = Run("again");
    std::string console = ::testing::internal::GetCapturedStdout();

    std::size_t answers = c.answers.size();
    ASSERT_EQ(faulty.size(), answers + (c.error ? 1 : 0));
    for (std::size_t i = 0; i < answers; ++i) {
        SCOPED_TRACE("callback " + std::to_string(i));
        EXPECT_EQ(faulty[i].From, "chatbot");
        EXPECT_EQ(faulty[i].FullText, c.answers[i]);
        EXPECT_EQ(faulty[i].IsEnd, i + 1 == answers);
    }
    if (c.error) {
        const Chat& message = faulty.back();
        EXPECT_EQ(message.From, "system");
        EXPECT_TRUE(message.IsEnd);
        EXPECT_TRUE(message.FullText.starts_with(errorPrefix + *c.error)) << message.FullText;
        EXPECT_GT(message.FullText.size(), errorPrefix.size()) << "the error has no text";
    }

    ASSERT_EQ(next.size(), 3u) << "the request after the fault was not served";
    EXPECT_EQ(next[2].FullText, "next answer");
    EXPECT_TRUE(next[2].IsEnd);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(console.find("next \nanswer\n\nStream finished\n"), std::string::npos);
}

const std::string A = DataEvent(ChunkJson("A"));
const std::string bigPiece(10 * 1024 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaults,
    ::testing::Values(
        // A line cut off by the server is never used; the broken framing is a reading failure.
        FaultCase{"CutInTheMiddleOfALine",
                  [] {
                      return eventStream({A, "data: {\"choices\":[{\"delta\":{\"cont"}).Cut();
                  },
                  {"A", "A"},
                  ""},
        FaultCase{"StallsAfterThePartialAnswer",
                  [] { return eventStream({A}).WaitFor(std::make_shared<Gate>()); },
                  {"A", "A"},
                  "the answer was cut short",
                  true},
        FaultCase{"StallsBeforeTheHeaders",
                  [] { return ScriptedResponse(200).WaitFor(std::make_shared<Gate>()); },
                  {},
                  "the connection stalled: no data received for 300 ms",
                  true},
        FaultCase{"OneTenMebibyteDataLine",
                  [] {
                      return eventStream({DataEvent(ChunkJson(bigPiece)), DoneEvent()});
                  },
                  {bigPiece, bigPiece},
                  std::nullopt},
        // Bytes that are no UTF-8 become U+FFFD; a character split between two chunks of
        // the transfer stays whole.
        FaultCase{
            "InvalidUtf8InsideTheContent",
            [] {
                std::string line = "data: " + rawChunk("caf\xc3\xa9 \xff\xfe!") + "\n\n";
                std::size_t split = line.find('\xa9');
                return eventStream({line.substr(0, split), line.substr(split), DoneEvent()});
            },
            {"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd!", "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd!"},
            std::nullopt},
        FaultCase{"Status429WithErrorBody",
                  [] { return testing_support::ErrorResponse(429, "Rate limit reached"); },
                  {},
                  "error, status code: 429, message: Rate limit reached"},
        FaultCase{"Status429WithoutBody",
                  [] { return ScriptedResponse(429, Framing::ContentLength); },
                  {},
                  "error, status code: 429, content type: none, body: "},
        FaultCase{"Status500WithErrorBody",
                  [] { return testing_support::ErrorResponse(500, "The server had an error"); },
                  {},
                  "error, status code: 500, message: The server had an error"},
        FaultCase{"Status500WithoutBody",
                  [] { return ScriptedResponse(500, Framing::ContentLength); },
                  {},
                  "error, status code: 500, content type: none, body: "},
        // Not an event stream: the user learns what came back instead.
        FaultCase{"Status200WithAPage",
                  [] {
                      return ScriptedResponse(200, Framing::ContentLength)
                          .Header("Content-Type", "text/html")
                          .Body("<html>\n<body>Service unavailable</body>\n</html>\n");
                  },
                  {},
                  "error, status code: 200, content type: text/html, body: <html>\n<body>"},
        FaultCase{"Status200WithAFinishedCompletionObject",
                  [] {
                      return ScriptedResponse(200, Framing::ContentLength)
                          .Header("Content-Type", "application/json")
                          .Body(R"({"choices":[{"message":{"content":"whole"}}]})");
                  },
                  {"whole"},
                  std::nullopt},
        FaultCase{"ClosesBeforeTheHeaders", [] { return ScriptedResponse().Cut(); }, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
