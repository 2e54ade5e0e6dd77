// Writing back values that came from hand-edited files, however deeply they nest.

#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"

namespace {

// Parses the whole text, failing the test with its first 80 characters on error, and writes the
// document back through Serialize.
std::string reserialized(const std::string& text) {
    rapidjson::Document doc;
    EXPECT_FALSE(util::json::ParseWhole(text, doc)) << text.substr(0, 80);
    return util::json::Serialize(doc);
}

TEST(SerializeTest, WritesEveryKindOfValueCompactlyInMemberOrder) {
    // Covers integer extremes of both signs, a fraction, the literals, escapes, empty containers,
    // a repeated key "b" and a non-ASCII key. The expected output keeps member order and the
    // duplicate.
    const std::string compact =
        R"({"b":[1,-2,4294967295,-9223372036854775808,18446744073709551615,0.5,true,false,null],)"
        R"("a":{"s":"x\"y\\z\u0001","e":{},"l":[]},"b":"duplicate","\u00e9":"\u00e9"})";
    std::string spaced = compact;
    // Turns every comma into " , "; at += 3 steps past the inserted text so the same comma is not
    // found again.
    for (std::size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at += 3) {
        spaced.replace(at, 1, " , ");
    }
    std::string expected = compact;
    expected.replace(expected.find(R"(\u00e9":"\u00e9)"), 15, "\xc3\xa9\":\"\xc3\xa9");
    EXPECT_EQ(reserialized(spaced), expected);
}

// A crash once: writing recursed once per level and ran out of stack.
TEST(SerializeTest, DeepNestingDoesNotExhaustTheStack) {
    // 100000 levels each time: plain arrays first, then objects alternating with arrays.
    constexpr int kDepth = 100000;
    std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_EQ(reserialized(arrays), arrays);

    std::string objects;
    for (int i = 0; i < kDepth; ++i) objects += R"({"k":[)";
    for (int i = 0; i < kDepth; ++i) objects += "]}";
    EXPECT_EQ(reserialized(objects), objects);
}

}  // namespace
