/*
 * Tests the JSON and UTF-8 helpers. ObjectReader binds fields to key names case-insensitively and
 * applies a parsed document to them, checking each field's type. ParseWhole rejects trailing input
 * while ParseFirst stops after one value. Strings, Quote, RepairUtf8 and ToLowerUnicode each
 * either replace or keep bad bytes, as their cases show.
 */
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/utf8.hpp"

namespace {

// The defaults are not empty, so the tests can tell a field left alone from one that was written.
struct Record {
    std::string name;
    std::int64_t size = 7;
    bool flag = false;
    std::vector<std::string> items{"keep"};
};

// Returns the parse error before any field is bound, so invalid text leaves r untouched; otherwise
// it returns whatever Read reports.
util::Error read(std::string_view text, Record& r) {
    rapidjson::Document doc;
    if (util::Error error = util::json::ParseWhole(text, doc)) return error;
    util::json::ObjectReader reader;
    reader.String("name", r.name)
        .Int("size", r.size)
        .Bool("flag", r.flag)
        .StringList("items", r.items);
    return reader.Read(doc);
}

TEST(ObjectReaderTest, KeysMatchWhateverTheirCaseAndLaterDuplicatesWin) {
    Record r;
    // Three case variants of one key all match "name", and the last in document order is kept.
    EXPECT_FALSE(read(R"({"NAME":"upper","name":"exact","Name":"title"})", r));
    EXPECT_EQ(r.name, "title") << "every matching key is applied in document order";

    Record only;
    EXPECT_FALSE(read(R"({"NAME":"upper"})", only));
    EXPECT_EQ(only.name, "upper");
}

TEST(ObjectReaderTest, ExactKeyWinsOverACaseVariantField) {
    std::string lower = "-", title = "-";
    util::json::ObjectReader reader;
    reader.String("name", lower).String("Name", title);
    rapidjson::Document doc;
    ASSERT_FALSE(util::json::ParseWhole(R"({"Name":"T","name":"l","NAME":"u"})", doc));
    EXPECT_FALSE(reader.Read(doc));
    EXPECT_EQ(title, "T");
    // With two fields differing only in case, "Name" and "name" go to their exact fields, and
    // "NAME" falls to the first declared field, "name", turning its "l" into "u".
    EXPECT_EQ(lower, "u") << "a key matching no field exactly goes to the first field by case";
}

TEST(ObjectReaderTest, WrongTypeLeavesOnlyThatField) {
    Record r;
    // "size" holds a string and one list item is a number. Read reports an error but still fills
    // every other field, and the bad item becomes "".
    util::Error error = read(R"({"size":"big","name":"n","flag":true,"items":["a",3]})", r);
    ASSERT_TRUE(error);
    EXPECT_EQ(r.size, 7);
    EXPECT_EQ(r.name, "n");
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.items, (std::vector<std::string>{"a", ""}));

    Record floaty;
    // A fraction is not taken as an integer, so the default 7 remains.
    EXPECT_TRUE(read(R"({"size":1.5})", floaty));
    EXPECT_EQ(floaty.size, 7);
}

TEST(ObjectReaderTest, NullAndUnknownKeysChangeNothing) {
    Record r;
    r.name = "before";
    EXPECT_FALSE(read(R"({"name":null,"other":{"deep":[1,2]}})", r));
    EXPECT_EQ(r.name, "before");
}

TEST(ObjectReaderTest, InvalidJsonChangesNothing) {
    Record r;
    // A trailing comma and trailing text both fail ParseWhole, so read returns before touching r.
    EXPECT_TRUE(read(R"({"name":"x",})", r));
    EXPECT_TRUE(read(R"({"name":"x"} trailing)", r));
    EXPECT_EQ(r.name, "");
}

TEST(ParseTest, FirstValueOnlyAndEmptyInputIsEOF) {
    rapidjson::Document doc;
    // ParseFirst stops after the first complete value, so the broken second value is never read.
    EXPECT_FALSE(util::json::ParseFirst(R"({"a":1} {"b":)", doc));
    EXPECT_TRUE(doc.HasMember("a"));
    // Empty or whitespace-only input gives the error text "EOF", while an unfinished value gives
    // some other error.
    EXPECT_EQ(util::json::ParseFirst("", doc), "EOF");
    EXPECT_EQ(util::json::ParseFirst(" \n", doc), "EOF");
    EXPECT_TRUE(util::json::ParseFirst("{", doc));
}

TEST(ParseTest, DeepNestingDoesNotExhaustTheStack) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    rapidjson::Document doc;
    EXPECT_FALSE(util::json::ParseWhole(deep, doc));
}

TEST(StringsTest, InvalidUtf8BecomesReplacementCharacters) {
    rapidjson::Document doc;
    // The lone 0xff byte and the truncated two-byte start each become one replacement character,
    // and the "(" after them is kept.
    ASSERT_FALSE(util::json::ParseWhole("\"a\xff\xc3(b\"", doc));
    EXPECT_EQ(util::json::GetString(doc), "a\xEF\xBF\xBD\xEF\xBF\xBD(b");
}

TEST(QuoteTest, EscapesHtmlCharactersAndControls) {
    EXPECT_EQ(util::json::Quote("<a href=\"x\">&\n\t\x01\\"),
              R"("\u003ca href=\"x\"\u003e\u0026\n\t\u0001\\")");
    EXPECT_EQ(util::json::Quote("\xff"), "\"\xEF\xBF\xBD\"");
}

struct Utf8Case {
    std::string input;
    std::string repaired;
};

class RepairUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(RepairUtf8Test, EachBadByteBecomesOneReplacement) {
    EXPECT_EQ(util::RepairUtf8(GetParam().input), GetParam().repaired);
    // The repaired text must itself be valid UTF-8.
    EXPECT_TRUE(util::IsValidUtf8(util::RepairUtf8(GetParam().input)));
}

const std::string R = "\xEF\xBF\xBD";
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8Test,
    ::testing::Values(Utf8Case{"plain ü 🤖", "plain ü 🤖"}, Utf8Case{"\xff", R},
                      Utf8Case{"\xe2\x82", R + R},                  // truncated sequence
                      Utf8Case{"\xc0\xaf", R + R},                  // overlong
                      Utf8Case{"\xed\xa0\x80", R + R + R},          // surrogate
                      Utf8Case{"\xf4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

TEST(LowerCaseTest, LowersLetterByLetterAndKeepsBadBytes) {
    EXPECT_EQ(util::ToLowerUnicode("TopIC ÄÖ Σ"), "topic äö σ");
    // Invalid bytes are copied through unchanged rather than replaced.
    EXPECT_EQ(util::ToLowerUnicode("A\xff"), "a\xff");
    // EqualFold compares case-insensitively beyond ASCII.
    EXPECT_TRUE(util::json::EqualFold("ÜBER", "über"));
}

}  // namespace
