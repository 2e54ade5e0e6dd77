/*
 * Checks StreamChunkDecoder and ReadApiError, which both return std::nullopt on success and a
 * value on failure. Each parameterised case decodes one chunk's JSON with a fresh decoder.
 * HasChoices must be true only for a non-empty choices array, and Piece holds the first choice's
 * delta content, or empty text when there is none. Inputs that are not a chunk must fail, and
 * ReadApiError fills Message and Type only from an object whose "error" member is an object.
 */
#include "ogpt/stream_chunk.hpp"

#include <gtest/gtest.h>

#include "ogpt/api_error.hpp"
#include "ogpt/completion.hpp"

namespace {

struct ChunkCase {
    const char* name;
    std::string json;
    // False when choices is an empty array, null or missing; true even when the delta carries no
    // content.
    bool hasChoices;
    std::string piece;
};

class StreamChunkCases : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(StreamChunkCases, Decodes) {
    // A new decoder per case, so no state carries over from one case to the next.
    ogpt::StreamChunkDecoder decoder;
    ogpt::StreamChunk chunk;
    // Decoding must succeed before the fields are checked; ASSERT stops the case otherwise.
    ASSERT_EQ(decoder.Decode(GetParam().json, chunk), std::nullopt);
    EXPECT_EQ(chunk.HasChoices, GetParam().hasChoices);
    EXPECT_EQ(chunk.Piece, GetParam().piece);
}

// Unknown members and null values are accepted. A null content leaves Piece empty, and so does a
// delta that only has a role or is empty. Keys match regardless of case, a later duplicate key
// wins unless it is null, and JSON escapes are decoded into their characters.
INSTANTIATE_TEST_SUITE_P(
    Chunks, StreamChunkCases,
    ::testing::Values(
        ChunkCase{"Content",
                  R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m",)"
                  R"("choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
                  true, "Hi"},
        ChunkCase{"RoleOnly", R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})", true,
                  ""},
        ChunkCase{"CurrentStreamMembersAndNulls",
                  R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m",)"
                  R"("service_tier":"default","system_fingerprint":null,"obfuscation":"x1Yz",)"
                  R"("choices":[{"index":0,"delta":{"role":"assistant","content":null,)"
                  R"("refusal":null},"logprobs":null,"finish_reason":null}],"usage":null})",
                  true, ""},
        ChunkCase{"FinishWithEmptyDelta",
                  R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", true, ""},
        ChunkCase{"OnlyTheFirstChoiceCounts",
                  R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})", true,
                  "one"},
        ChunkCase{"EmptyChoices", R"({"id":"c","choices":[],"usage":{"total_tokens":9}})", false,
                  ""},
        ChunkCase{"NullChoices", R"({"choices":null})", false, ""},
        ChunkCase{"NoChoices", R"({"id":"c"})", false, ""},
        ChunkCase{"InvalidUtf8IsRepaired", "{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}",
                  true, "a\xef\xbf\xbd"},
        ChunkCase{"KeysMatchWithoutRegardToCase", R"({"Choices":[{"DELTA":{"Content":"x"}}]})",
                  true, "x"},
        ChunkCase{"LaterDuplicateWinsAndNullKeepsTheValue",
                  R"({"choices":[{"delta":{"content":"a","content":"b","content":null}}]})", true,
                  "b"},
        ChunkCase{"EscapedText", R"({"choices":[{"delta":{"content":"\u003cb\u003e \"q\"\n"}}]})",
                  true, "<b> \"q\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One decoder and one chunk are reused for every bad input, so each failure is checked right after
// the one before it.
TEST(StreamChunk, RejectsWhatIsNoChunk) {
    ogpt::StreamChunkDecoder decoder;
    ogpt::StreamChunk chunk;
    // The inputs are broken JSON, empty text, a top-level array, choices as a string, delta as a
    // string, content as a number, and text after a complete object.
    for (const char* bad :
         {"{not json", "", "[1,2]", R"({"choices":"x"})", R"({"choices":[{"delta":"x"}]})",
          R"({"choices":[{"delta":{"content":5}}]})", R"({"a":1} trailing)"}) {
        EXPECT_NE(decoder.Decode(bad, chunk), std::nullopt) << bad;
    }
}

TEST(ApiError, ReadsTheMessageAndRefusesOtherObjects) {
    ogpt::ApiError error;
    // A numeric "code" beside message and type does not stop the object from being read.
    EXPECT_EQ(
        ogpt::ReadApiError(R"({"error":{"message":"bad key","type":"auth","code":401}})", error),
        std::nullopt);
    EXPECT_EQ(error.Message, "bad key");
    EXPECT_EQ(error.Type, "auth");
    // A plain text, an object without "error", an "error" that is a string, and an array are all
    // refused. Only the return value is checked, not what is left in `error`.
    for (const char* other : {"Not Found", R"({"detail":"x"})", R"({"error":"text"})", "[]"}) {
        EXPECT_NE(ogpt::ReadApiError(other, error), std::nullopt) << other;
    }
}

}  // namespace
