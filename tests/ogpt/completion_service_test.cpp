// The completion service end to end: requests queued with RequestCompletion, streamed from a
// real HTTP server on 127.0.0.1, and every callback, console line and log line they cause.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ogpt::AnswerEnding;
using ogpt::Chat;
using namespace ogpt_testing;

// One callback the service is expected to make, matched by position against the Chat records Run
// returns. Because exact defaults to true, most cases give only the sender, the text and whether
// the record ends the answer.
struct Expected {
    Expected(std::string from, std::string text, bool isEnd, bool exact = true)
        : from(std::move(from)), text(std::move(text)), isEnd(isEnd), exact(exact) {}
    std::string from;  // "chatbot" or "system"
    std::string text;
    bool isEnd;
    bool exact;  // otherwise `text` is a prefix
};

// One scripted server response together with everything it must cause: the callback records in
// order, the ending that each ending record carries, the console output, and a fragment of the
// log. The name becomes the test's name through the instantiation's name generator, so it must be
// a valid gtest name that is unique in the suite.
struct ResponseCase {
    ResponseCase(const char* name, ScriptedResponse response, std::vector<Expected> callbacks,
                 AnswerEnding ending, std::string console, bool consoleExact = true,
                 std::string logged = {})
        : name(name),
          response(std::move(response)),
          callbacks(std::move(callbacks)),
          ending(ending),
          console(std::move(console)),
          consoleExact(consoleExact),
          logged(std::move(logged)) {}
    const char* name;
    ScriptedResponse response;
    // In arrival order. Its length is the exact number of callbacks the request must cause.
    std::vector<Expected> callbacks;
    // Records with isEnd false are expected to carry AnswerEnding::Open instead (see
    // expectRecord).
    AnswerEnding ending;  // of every record that ends
    // Everything written to standard output while the request runs.
    std::string console;
    bool consoleExact;   // otherwise `console` is a prefix
    std::string logged;  // text that must be in the log (standard error here)
};

// A version-4 UUID: 36 lower-case characters in groups of 8, 4, 4, 4 and 12.
bool isUuid4(const std::string& id) {
    // The size check comes first, so the index reads below stay in range. Index 14 is the version
    // digit, because the third group starts after 8 characters, a dash, 4 characters and a dash.
    if (id.size() != 36 || id[14] != '4') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The dashes follow the groups of 8, 4, 4 and 4 characters. Upper-case hex digits fail the
        // hex test, so only lower-case IDs pass.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

// Checks one record against its Expected. The case's ending applies only to records that end the
// answer. Sequence, ChainLevel and ResultDestination are the same for every record of every case,
// so they are checked here rather than in each case.
void expectRecord(const Chat& chat, const Expected& expected, AnswerEnding ending,
                  std::size_t index) {
    // Labels any failure with the callback's position, so a case with several records points to
    // the one that differs.
    SCOPED_TRACE("callback " + std::to_string(index));
    EXPECT_EQ(chat.From, expected.from);
    EXPECT_EQ(chat.Ending, expected.isEnd ? ending : AnswerEnding::Open);
    EXPECT_EQ(chat.Icon, expected.from);
    EXPECT_EQ(chat.IsEnd, expected.isEnd);
    EXPECT_EQ(chat.Sequence, 1);
    // This holds for system messages as well as answer records.
    EXPECT_EQ(chat.UserText, chat.FullText);
    if (expected.exact) {
        EXPECT_EQ(chat.FullText, expected.text);
    } else {
        // In prefix mode, the expected text is the fixed start of an error and the rest is
        // transport detail that varies. The size check makes a bare "There was an error: " with
        // nothing after it fail.
        EXPECT_TRUE(chat.FullText.starts_with(expected.text)) << chat.FullText;
        EXPECT_GT(chat.FullText.size(), expected.text.size()) << "the error has no text";
    }
    EXPECT_EQ(chat.ChainLevel, "2");
    EXPECT_EQ(chat.ResultDestination, "$notes");
}

// ServiceTest supplies the scripted server and Run; each parameter is one ResponseCase.
class ResponseCases : public ServiceTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseCases, GiveTheCallbacksAndTextsOfTheirShape) {
    const ResponseCase& c = GetParam();
    // The one scripted response is queued before Run sends its request.
    server.Enqueue(c.response);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capturing starts before Run and stops right after it, so console and logged hold only what
    // this request caused.
    std::vector<Chat> chats = Run("question");
    std::string console = ::testing::internal::GetCapturedStdout();
    std::string logged = ::testing::internal::GetCapturedStderr();

    // This is an assertion rather than an expectation because the loop below indexes c.callbacks
    // by the positions of chats. A size mismatch would otherwise read out of range.
    ASSERT_EQ(chats.size(), c.callbacks.size());
    // The answer's records share the request's ID; a service message has an ID of its own.
    std::set<std::string> ids;
    // chats[0] is the reference. Every later chatbot record must carry its ID. In a case that has
    // only a system message, the loop checks the format alone.
    for (std::size_t i = 0; i < chats.size(); ++i) {
        EXPECT_TRUE(isUuid4(chats[i].ID)) << chats[i].ID;
        if (i > 0 && chats[i].From == "chatbot") {
            EXPECT_EQ(chats[i].ID, chats[0].ID);
        }
        // ids holds every ID seen before this record. A system message therefore may not reuse the
        // answer's ID or an earlier message's ID. The insert comes after the check so that a
        // record is not compared with itself.
        if (chats[i].From == "system") {
            EXPECT_FALSE(ids.contains(chats[i].ID));
        }
        ids.insert(chats[i].ID);
        expectRecord(chats[i], c.callbacks[i], c.ending, i);
    }
    // Cases whose console text ends in transport detail that varies give only its start.
    if (c.consoleExact) {
        EXPECT_EQ(console, c.console);
    } else {
        EXPECT_TRUE(console.starts_with(c.console)) << console;
    }
    // With no log text given, logged is empty, find returns 0, and the check passes for any log.
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // Every case causes exactly one request. The redirect cases show that a Location header does
    // not lead to a second request.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A 200 response declared as an event stream, with the given body pieces appended in order.
// Chunked framing is the default; cases pass ContentLength or UntilClose to test how the service
// detects the body's end.
ScriptedResponse stream(std::initializer_list<std::string> bodies,
                        Framing framing = Framing::Chunked) {
    ScriptedResponse response(200, framing);
    response.Header("Content-Type", "text/event-stream");
    for (const auto& body : bodies) response.Body(body);
    return response;
}

// A and B are complete events, each a data line and its blank line, for chunks whose content is
// "A" and "B".
const std::string A = DataEvent(ChunkJson("A"));
const std::string B = DataEvent(ChunkJson("B"));
// A data line without the blank line that ends its event: the blank lines are counted.
const std::string lineA = "data: " + ChunkJson("A") + "\n";
// The error text the service uses once a stream sends more than 300 empty lines in a row; 300
// still pass.
const std::string tooMany = "stream has sent too many empty messages";

// A chunk whose first choice says that the answer is over.
const std::string finishedA =
    DataEvent(R"({"choices":[{"index":0,"delta":{"content":"A"},"finish_reason":"stop"}]})");
// The system message for a stream that ends without any answer text, whether the body was empty,
// held only blank lines or held only "[DONE]".
const std::string noAnswer = "There was an error: the server sent no answer";
// The system message that follows the closing record of an answer whose stream broke off.
const std::string cutShort = "There was an error: the answer was cut short";
// A whole stream as one string, for the cases that encode it or send it under another content
// type.
const std::string twoPieces = A + B + DoneEvent();
// 306 characters, longer than 200, so the page cases check that the error quotes only the body's
// first 200 characters.
const std::string page = "<html>" + std::string(300, 'x');

// The compressed form of twoPieces is sent as a single body with Content-Length framing and a
// matching Content-Encoding header. The callbacks these cases expect are answerAB, the same as for
// the plain stream.
ScriptedResponse encoded(const std::string& encoding) {
    return stream({testing_support::Compress(twoPieces, encoding)}, Framing::ContentLength)
        .Header("Content-Encoding", encoding);
}

// A redirect to another host with a small body. The expected error names the Location URL, and the
// server still sees just one request.
ScriptedResponse redirect(int status) {
    return ScriptedResponse(status, Framing::ContentLength)
        .Header("Location", "http://elsewhere.example/v1/chat/completions")
        .Body("moved");
}

// One callback per piece, each with the text so far, then an ending record that repeats the full
// text: "A", then "AB", then "AB" with isEnd true.
const std::vector<Expected> answerAB = {
    {"chatbot", "A", false}, {"chatbot", "AB", false}, {"chatbot", "AB", true}};
// The answer so far is closed with an ending record, and a separate system message with its own ID
// reports the cut.
const std::vector<Expected> cutAfterA = {
    {"chatbot", "A", false}, {"chatbot", "A", true}, {"system", cutShort, true}};

// The 300 and 301 cases differ only in the count of newlines after lineA, whose own newline ends
// the data line, so exactly 300 or 301 blank lines follow it. The name generator returns each
// case's name, so gtest reports every shape by name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ResponseCases,
    ::testing::Values(
        ResponseCase{"TwoPiecesThenDone", StreamResponse({"A", "B"}), answerAB,
                     AnswerEnding::Complete, "A\nB\n\nStream finished\n"},
        // Nothing shows before there are words.
        ResponseCase{"RoleOnlyFirstChunk",
                     stream({DataEvent(R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})"),
                             DataEvent(ChunkJson("Hi")), DoneEvent()}),
                     {{"chatbot", "Hi", false}, {"chatbot", "Hi", true}},
                     AnswerEnding::Complete,
                     "\nHi\n\nStream finished\n"},
        ResponseCase{"CurrentChunkMembersAndNullContentOnly",
                     stream({DataEvent(R"({"id":"c","object":"chat.completion.chunk","created":1,)"
                                       R"("model":"m","service_tier":"default",)"
                                       R"("system_fingerprint":null,"obfuscation":"Qz1",)"
                                       R"("choices":[{"index":0,"delta":{"content":null,)"
                                       R"("refusal":null},"logprobs":null,)"
                                       R"("finish_reason":null}]})"),
                             DoneEvent()}),
                     {{"system", noAnswer, true}},
                     AnswerEnding::Failed,
                     "\n\nStream error: the server sent no answer\n"},
        ResponseCase{"CrLfAndCommentLines",
                     stream({": keep-alive\r\n\r\n", "data: " + ChunkJson("A") + "\r\n\r\n",
                             ": ping\r\n", "data: [DONE]\r\n\r\n"}),
                     {{"chatbot", "A", false}, {"chatbot", "A", true}},
                     AnswerEnding::Complete,
                     "A\n\nStream finished\n"},
        ResponseCase{"FullContentLengthWithoutDone",
                     stream({A}, Framing::ContentLength),
                     {{"chatbot", "A", false}, {"chatbot", "A", true}},
                     AnswerEnding::Complete,
                     "A\n\nStream finished\n"},
        ResponseCase{"LastChunkWithoutDone",
                     stream({A}, Framing::Chunked),
                     {{"chatbot", "A", false}, {"chatbot", "A", true}},
                     AnswerEnding::Complete,
                     "A\n\nStream finished\n"},
        ResponseCase{"FinishReasonThenClosedWithoutFraming",
                     stream({finishedA}, Framing::UntilClose),
                     {{"chatbot", "A", false}, {"chatbot", "A", true}},
                     AnswerEnding::Complete,
                     "A\n\nStream finished\n"},
        ResponseCase{
            "EmptyChoicesEndTheStreamInTheLog",
            stream({A, DataEvent(R"({"id":"u","choices":[],"usage":{"total_tokens":3}})"), B}),
            {{"chatbot", "A", false}, {"chatbot", "A", true}},
            AnswerEnding::Complete,
            "A\n",
            true,
            "\nStream finished"},
        ResponseCase{"Gzip", encoded("gzip"), answerAB, AnswerEnding::Complete,
                     "A\nB\n\nStream finished\n"},
        ResponseCase{"Deflate", encoded("deflate"), answerAB, AnswerEnding::Complete,
                     "A\nB\n\nStream finished\n"},
        ResponseCase{"StreamUnderAnotherContentType",
                     ScriptedResponse(200).Header("Content-Type", "text/plain").Body(twoPieces),
                     answerAB, AnswerEnding::Complete, "A\nB\n\nStream finished\n"},
        ResponseCase{"StreamWithoutContentTypeStartingWithAComment",
                     ScriptedResponse(200).Body(": hello\n\n").Body(twoPieces), answerAB,
                     AnswerEnding::Complete, "A\nB\n\nStream finished\n"},
        // A server that ignores "stream": the whole completion is the answer, in one update.
        ResponseCase{"WholeCompletionObject",
                     ScriptedResponse(200, Framing::ContentLength)
                         .Header("Content-Type", "application/json; charset=utf-8")
                         .Body(R"({"id":"x","object":"chat.completion","choices":[{"index":0,)"
                               R"("message":{"role":"assistant","content":"whole"},)"
                               R"("finish_reason":"stop"}]})"),
                     {{"chatbot", "whole", true}},
                     AnswerEnding::Complete,
                     "whole\n\nStream finished\n"},
        ResponseCase{"PageWithStatus200",
                     ScriptedResponse(200, Framing::ContentLength)
                         .Header("Content-Type", "text/html")
                         .Body(page),
                     {{"system",
                       "There was an error: error, status code: 200, content type: text/html, "
                       "body: " +
                           page.substr(0, 200),
                       true}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: error, status code: 200, content type: "
                     "text/html, body: " +
                         page.substr(0, 200) + "\n"},
        ResponseCase{"Empty200",
                     stream({}, Framing::ContentLength),
                     {{"system", noAnswer, true}},
                     AnswerEnding::Failed,
                     "\nStream error: the server sent no answer\n"},
        ResponseCase{"BlankLinesOnly",
                     stream({"\n\n\n"}),
                     {{"system", noAnswer, true}},
                     AnswerEnding::Failed,
                     "\nStream error: the server sent no answer\n"},
        ResponseCase{"DoneOnly",
                     stream({DoneEvent()}),
                     {{"system", noAnswer, true}},
                     AnswerEnding::Failed,
                     "\nStream error: the server sent no answer\n"},
        ResponseCase{"Status401WithErrorBody",
                     testing_support::ErrorResponse(401, "Incorrect API key provided"),
                     {{"system",
                       "There was an error: error, status code: 401, message: Incorrect API key "
                       "provided",
                       true}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: error, status code: 401, message: Incorrect API "
                     "key provided\n"},
        ResponseCase{"HtmlPageWithStatus500",
                     ScriptedResponse(500, Framing::ContentLength)
                         .Header("Content-Type", "text/html")
                         .Body("<h1>upstream down</h1>"),
                     {{"system",
                       "There was an error: error, status code: 500, content type: text/html, "
                       "body: <h1>upstream down</h1>",
                       true}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: ",
                     false},
        ResponseCase{"Redirect302",
                     redirect(302),
                     {{"system",
                       "There was an error: error, status code: 302, redirect to "
                       "http://elsewhere.example/v1/chat/completions not followed",
                       true}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: ",
                     false},
        ResponseCase{"Redirect307",
                     redirect(307),
                     {{"system",
                       "There was an error: error, status code: 307, redirect to "
                       "http://elsewhere.example/v1/chat/completions not followed",
                       true}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: ",
                     false},
        ResponseCase{"InvalidChunk",
                     stream({A, "data: {\"choices\": [oops\n\n", B}),
                     {{"chatbot", "A", false},
                      {"chatbot", "A", true},
                      {"system", "There was an error: ", true, false}},
                     AnswerEnding::Failed,
                     "A\n\nStream error: ",
                     false},
        ResponseCase{"ThreeHundredEmptyLines",
                     stream({lineA, std::string(300, '\n'), B, DoneEvent()}), answerAB,
                     AnswerEnding::Complete, "A\nB\n\nStream finished\n"},
        ResponseCase{"ThreeHundredAndOneEmptyLines",
                     stream({lineA, std::string(301, '\n'), B, DoneEvent()}),
                     {{"chatbot", "A", false},
                      {"chatbot", "A", true},
                      {"system", "There was an error: " + tooMany, true}},
                     AnswerEnding::Failed,
                     "A\n\nStream error: " + tooMany + "\n"},
        ResponseCase{
            "ErrorObjectInTheStream",
            stream({A, "{\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n"}),
            {{"chatbot", "A", false},
             {"chatbot", "A", true},
             {"system", "There was an error: error, overloaded", true}},
            AnswerEnding::Failed,
            "A\n\nStream error: error, overloaded\n"},
        ResponseCase{"CutAfterTwoPieces",
                     stream({A, B}).Cut(),
                     {{"chatbot", "A", false},
                      {"chatbot", "AB", false},
                      {"chatbot", "AB", true},
                      {"system", cutShort, true}},
                     AnswerEnding::CutShort,
                     "A\nB\n\nStream error: ",
                     false},
        ResponseCase{"ClosedWithoutFraming", stream({A}, Framing::UntilClose), cutAfterA,
                     AnswerEnding::CutShort,
                     "A\n\nStream error: the connection closed before the answer's end\n"},
        ResponseCase{"ContentLengthNotReached",
                     stream({A}, Framing::ContentLength).SetContentLength(A.size() + 50).Cut(),
                     cutAfterA, AnswerEnding::CutShort, "A\n\nStream error: ", false},
        ResponseCase{"ConnectionCutInsideALine",
                     stream({A, "data: {\"choices\":[{\"delta\":{\"content\":\"B"}).Cut(),
                     cutAfterA, AnswerEnding::CutShort, "A\n\nStream error: ", false},
        ResponseCase{"ConnectionClosedBeforeAResponse",
                     ScriptedResponse().Cut(),
                     {{"system", "There was an error: ", true, false}},
                     AnswerEnding::Failed,
                     "ChatCompletionStream error: ",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
