/*
 * Tests EventStreamReader, a pull parser. The caller asks Next for an event. On NeedMore it either
 * feeds the next bytes or calls FinishBody with an optional read error. The reader hands out the
 * text of each "data: " line as Data, reports End on "[DONE]" or at the body's end, and reports
 * Error for an error object or a read error. The readAll helper drives that loop with pieces of a
 * fixed size, and the parameterised cases repeat every body at several sizes, so a result that
 * depends on where the transport cuts the bytes fails. Separate tests pin the limit of 300
 * non-data lines in a row and the one-line-at-a-time handout.
 */
#include "ogpt/event_stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ogpt::EventStreamReader;

// Runs a whole body through the reader, fed in pieces of `step` bytes, and lists what it
// reports: "data:<text>", "end" or "error:<text>".
std::vector<std::string> readAll(const std::string& body, std::size_t step,
                                 util::Error readError = std::nullopt) {
    // offset walks the body. substr clips the last piece, so a step larger than the body feeds it
    // whole in one call.
    EventStreamReader reader;
    std::vector<std::string> events;
    std::size_t offset = 0;
    for (;;) {
        EventStreamReader::Event event = reader.Next();
        switch (event.kind) {
            case EventStreamReader::Kind::NeedMore:
                // With a 5-byte body and a step of 2, the pieces are bytes 0–1, 2–3 and 4, and
                // offset reaches 6. The next NeedMore then goes to FinishBody, which passes on the
                // case's read error, if any.
                if (offset < body.size()) {
                    reader.Feed(std::string_view(body).substr(offset, step));
                    offset += step;
                } else {
                    reader.FinishBody(readError);
                }
                break;
            case EventStreamReader::Kind::Data:
                events.push_back("data:" + std::string(event.data));
                break;
            case EventStreamReader::Kind::End:
                events.push_back("end");
                // Every later read reports the end again.
                EXPECT_EQ(reader.Next().kind, EventStreamReader::Kind::End);
                // End and Error are final. Returning here ends the loop, which would otherwise
                // keep asking a finished reader.
                return events;
            case EventStreamReader::Kind::Error:
                events.push_back("error:" + event.error);
                return events;
        }
    }
}

// readError is what FinishBody receives; {} means the body ended without a read error.
struct ReaderCase {
    const char* name;
    std::string body;
    util::Error readError;
    std::vector<std::string> expected;
};

class EventStreamReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// Every case must read the same whatever the transport's cuts: byte by byte, in odd-sized
// pieces, and all at once.
TEST_P(EventStreamReaderCases, ReadsTheSameAtEveryChunkBoundary) {
    const ReaderCase& c = GetParam();
    // Steps of 1, 2 and 7 bytes split lines, CR LF pairs and the "data: " prefix at varying
    // points. The size plus one feeds the whole body at once.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.body.size() + 1}) {
        EXPECT_EQ(readAll(c.body, step, c.readError), c.expected) << "step " << step;
    }
}

// Only lines starting "data: " with the space count as data. Text after the last line feed is
// never read. Junk ends the stream normally unless it is JSON with an error member, and such an
// error object takes precedence over a read error.
INSTANTIATE_TEST_SUITE_P(
    Lines, EventStreamReaderCases,
    ::testing::Values(
        ReaderCase{"DataThenDone",
                   "data: A\n\ndata: B\n\ndata: [DONE]\n\n",
                   {},
                   {"data:A", "data:B", "end"}},
        ReaderCase{"CrLf",
                   "data: A\r\n\r\ndata: B\r\n\r\ndata: [DONE]\r\n\r\n",
                   {},
                   {"data:A", "data:B", "end"}},
        ReaderCase{"CommentsAndEventFieldsAreSkipped",
                   ": keep-alive\n\nevent: message\nid: 7\ndata: A\n\n: ping\ndata: [DONE]\n",
                   {},
                   {"data:A", "end"}},
        ReaderCase{"SpaceAroundTheLineIsTrimmed",
                   "  data: A \t\r\n\t data: [DONE]  \n",
                   {},
                   {"data:A", "end"}},
        ReaderCase{"DataWithoutTheSpaceIsNotData", "data:A\ndata: B\n", {}, {"data:B", "end"}},
        ReaderCase{"LinesAfterDoneAreNotRead", "data: [DONE]\ndata: X\n", {}, {"end"}},
        ReaderCase{"BodyEndWithoutDoneIsTheEnd", "data: A\n\n", {}, {"data:A", "end"}},
        ReaderCase{"TextAfterTheLastLineFeedIsUnused", "data: A\ndata: B", {}, {"data:A", "end"}},
        ReaderCase{"ErrorObjectInTheStream",
                   "data: A\n\n{\"error\":{\"message\":\"overloaded\",\"type\":\"server\"}}\n",
                   {},
                   {"data:A", "error:error, overloaded"}},
        ReaderCase{"ErrorObjectOverSeveralLines",
                   "{\n  \"error\": {\n    \"message\": \"quota exceeded\",\n"
                   "    \"code\": 429\n  }\n}\n",
                   {},
                   {"error:error, quota exceeded"}},
        ReaderCase{"ErrorObjectBeatsTheReadError",
                   "{\"error\":{\"message\":\"m\"}}\n",
                   "connection reset",
                   {"error:error, m"}},
        ReaderCase{"ReadErrorStandsWithoutErrorObject",
                   "data: A\n: junk\n",
                   "connection reset",
                   {"data:A", "error:connection reset"}},
        ReaderCase{"JunkThatIsNoErrorObjectEndsNormally",
                   "data: A\n<html>oops</html>\n",
                   {},
                   {"data:A", "end"}},
        ReaderCase{"JsonWithoutErrorMemberEndsNormally", "{\"detail\":\"x\"}\n", {}, {"end"}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string blankLines(int count) {
    return std::string(static_cast<std::size_t>(count), '\n');
}

// A step of 4096 feeds each body in one piece, so only the count of lines matters here. The third
// body shows that CR LF comment lines count the same as blank lines.
TEST(EventStreamReader, AcceptsThreeHundredNonDataLinesInARowButNotMore) {
    EXPECT_EQ(readAll("data: A\n" + blankLines(300) + "data: B\ndata: [DONE]\n", 4096),
              (std::vector<std::string>{"data:A", "data:B", "end"}));
    EXPECT_EQ(
        readAll("data: A\n" + blankLines(301) + "data: B\ndata: [DONE]\n", 4096),
        (std::vector<std::string>{"data:A", "error:stream has sent too many empty messages"}));
    // Comment lines count like blank ones.
    std::string comments;
    for (int i = 0; i < 301; ++i) comments += ": ping\r\n";
    EXPECT_EQ(readAll(comments + "data: B\n", 4096),
              (std::vector<std::string>{"error:stream has sent too many empty messages"}));
}

// The count restarts at each data line. Three runs of 300 lines, including the one before the
// first data line, each stay within the limit.
TEST(EventStreamReader, CountsNonDataLinesFromTheLastDataLine) {
    std::string body = blankLines(300) + "data: A\n" + blankLines(300) + "data: B\n" +
                       blankLines(300) + "data: [DONE]\n";
    EXPECT_EQ(readAll(body, 4096), (std::vector<std::string>{"data:A", "data:B", "end"}));
}

// No FinishBody is called, so after the two data lines the reader asks for more bytes instead of
// reporting the end.
TEST(EventStreamReader, HandsOutOneDataLineAtATime) {
    EventStreamReader reader;
    reader.Feed("data: A\ndata: B\n");
    EventStreamReader::Event first = reader.Next();
    ASSERT_EQ(first.kind, EventStreamReader::Kind::Data);
    EXPECT_EQ(first.data, "A");
    EventStreamReader::Event second = reader.Next();
    ASSERT_EQ(second.kind, EventStreamReader::Kind::Data);
    EXPECT_EQ(second.data, "B");
    EXPECT_EQ(reader.Next().kind, EventStreamReader::Kind::NeedMore);
}

}  // namespace
