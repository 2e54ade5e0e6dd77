/*
 * Checks that markdown::Format turns Markdown source into visible text with the marks removed,
 * plus style runs that mark byte ranges of that text. A table of cases compares the visible text
 * and the styled stretches, which StyledRuns reduces to (text, style names) pairs. Further tests
 * check the source and visible offsets of each top-level block, and that very long or deeply
 * nested inputs finish with run indentation capped at 6. They also check that
 * markdown::SlicedFormat, stepped piece by piece, ends equal to one Format call, and which
 * addresses IsOpenableLink accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "markdown/markdown_format.hpp"

namespace {

// A styled stretch as the test reads it: its visible text and its style names, space-separated.
using Styled = std::pair<std::string, std::string>;

std::vector<Styled> StyledRuns(const markdown::Formatted& formatted) {
    std::vector<Styled> runs;
    for (const auto& run : formatted.runs) {
        if (run.style.Plain()) continue;
        std::string names;
        // The first name goes in bare and each later one follows a single space, so a run with
        // strong, quote and indent-1 reads "strong quote indent-1", in the order Names() gives.
        for (const auto& name : run.style.Names()) names += (names.empty() ? "" : " ") + name;
        // The link target comes after the style names in angle brackets, so an emphasised link
        // reads "emphasis link <target>".
        if (!run.style.link.empty()) names += " <" + run.style.link + ">";
        runs.emplace_back(formatted.text.substr(run.begin, run.end - run.begin), names);
    }
    return runs;
}

// name becomes the suffix of the generated test's name, so it must keep to letters, digits and
// underscores, as gtest requires.
struct Case {
    const char* name;
    std::string source;
    std::string visible;
    std::vector<Styled> styled;
};

class FormatTable : public testing::TestWithParam<Case> {};

TEST_P(FormatTable, DrawsTheTextWithoutMarksAndStylesAsRuns) {
    const Case& c = GetParam();
    const markdown::Formatted formatted = markdown::Format(c.source);
    EXPECT_EQ(formatted.text, c.visible);
    EXPECT_EQ(StyledRuns(formatted), c.styled);
}

// The last argument names each instance after Case::name, so a failure points at the case rather
// than at an index.
INSTANTIATE_TEST_SUITE_P(
    Markdown, FormatTable,
    testing::Values(
        Case{"headings",
             "# Title\n\nSome text\n\n### Small\n",
             "Title\n\nSome text\n\nSmall",
             {{"Title", "h1"}, {"Small", "h3"}}},
        Case{"setext_heading_with_emphasis",
             "A *b*\n===\n",
             "A b",
             {{"A ", "h1"}, {"b", "h1 emphasis"}}},
        Case{"code_span_next_to_emphasis",
             "**bold**`code`*em*",
             "boldcodeem",
             {{"bold", "strong"}, {"code", "code"}, {"em", "emphasis"}}},
        Case{"marks_inside_code_span_stay",
             "`**not bold**` and ***both***",
             "**not bold** and both",
             {{"**not bold**", "code"}, {"both", "strong emphasis"}}},
        Case{"nested_lists",
             "- one\n  - inner\n- two\n\n1. first\n2. second\n",
             "\u2022 one\n\u25e6 inner\n\u2022 two\n\n1. first\n2. second",
             {{"\u2022 one", "indent-1"},
              {"\u25e6 inner", "indent-2"},
              {"\u2022 two", "indent-1"},
              {"1. first", "indent-1"},
              {"2. second", "indent-1"}}},
        Case{"ordered_list_numbers_from_its_start",
             "7) a\n7) b\n",
             "7) a\n8) b",
             {{"7) a", "indent-1"}, {"8) b", "indent-1"}}},
        Case{"loose_list_keeps_blank_lines",
             "- a\n\n- b\n",
             "\u2022 a\n\n\u2022 b",
             {{"\u2022 a", "indent-1"}, {"\u2022 b", "indent-1"}}},
        Case{"fenced_code",
             "Run:\n\n```sh\nmake  -j2\n\techo *x*\n```\nafter",
             "Run:\n\nmake  -j2\n\techo *x*\n\nafter",
             {{"make  -j2\n\techo *x*", "code-block"}}},
        Case{"fence_left_open", "```\nint x;\n\n", "int x;\n", {{"int x;\n", "code-block"}}},
        Case{"half_written_strong_stays_text", "a **b", "a **b", {}},
        Case{"link_without_title",
             "see [the docs](https://example.org/a?b=1) now",
             "see the docs now",
             {{"the docs", "link <https://example.org/a?b=1>"}}},
        Case{"link_with_title_and_emphasis",
             "[*x*](http://h/ \"Title\")",
             "x",
             {{"x", "emphasis link <http://h/>"}}},
        Case{"autolink_and_reference",
             "<mailto:a@b.c> [r]\n\n[r]: https://r.example/\n",
             "mailto:a@b.c r",
             {{"mailto:a@b.c", "link <mailto:a@b.c>"}, {"r", "link <https://r.example/>"}}},
        Case{"image_shows_its_description_only", "![a cat](https://x/cat.png)", "a cat", {}},
        Case{"html_is_shown_as_text",
             "<b>hi</b> <script>x()</script>\n\n<div>\nblock\n</div>\n",
             "<b>hi</b> <script>x()</script>\n\n<div>\nblock\n</div>",
             {}},
        Case{"entities_decoded_once", "&lt;b&gt; &amp;amp;", "<b> &amp;", {}},
        Case{
            "quote_and_rule",
            "> quoted **x**\n\n---\n",
            "quoted x\n\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
            {{"quoted ", "quote indent-1"},
             {"x", "strong quote indent-1"},
             {"\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "rule"}}},
        Case{"breaks", "a\nb  \nc", "a\nb\nc", {}},
        Case{"invalid_utf8_replaced", "caf\xe9 ok", "caf\xef\xbf\xbd ok", {}},
        Case{"empty", "", "", {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The source holds three top-level blocks: the heading, the two-line paragraph and the list.
// sourceStart is a byte offset into the source, and visibleStart is a byte offset into the drawn
// text.
TEST(Format, RecordsWhereEachTopLevelBlockStarts) {
    const std::string source = "# T\n\npara\nmore\n\n- a\n- b\n";
    const markdown::Formatted formatted = markdown::Format(source);
    ASSERT_EQ(formatted.blocks.size(), 3u);
    EXPECT_EQ(formatted.blocks[1].sourceStart, source.find("para"));
    EXPECT_EQ(formatted.blocks[2].sourceStart, source.find("- a"));
    // Each block's drawing starts before the blank line that separates it.
    EXPECT_EQ(formatted.blocks[1].visibleStart, formatted.text.find("\n\npara"));
    // visibleStartChars counts characters, not bytes. The list is drawn after "T\n\npara\nmore",
    // so it starts at character 12, before its separating blank line.
    EXPECT_EQ(formatted.blocks[2].visibleStartChars, std::string("T\n\npara\nmore").size());
}

// Only finishing and the indent cap are checked here; how long each input may take is left to the
// test runner.
TEST(Format, HostileInputStaysLinearAndShallow) {
    // Deep nesting and long runs of marks: each must finish, with indentation capped.
    const std::vector<std::string> inputs = {
        std::string(100000, '`'),
        std::string(50000, '>') + " deep",
        std::string(20000, '[') + std::string(20000, ']'),
        std::string(30000, '*') + "x" + std::string(30000, '_'),
        [] {
            std::string nested;
            for (int i = 0; i < 2000; ++i)
                nested += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n";
            return nested;
        }(),
    };
    for (const std::string& input : inputs) {
        const markdown::Formatted formatted = markdown::Format(input);
        for (const auto& run : formatted.runs) EXPECT_LE(run.style.indent, 6);
    }
}

// 3000 sections of a heading and a list item make the source long enough that a stepped run needs
// many steps.
TEST(Format, SlicedStepsGiveTheSameResultAsOneGo) {
    std::string source;
    for (int i = 0; i < 3000; ++i)
        source += "## Part " + std::to_string(i) + "\n\n- *item* `x`\n\n";
    markdown::SlicedFormat sliced(source);
    int steps = 0;
    // A deadline already passed: every step does the least it can and stops.
    while (!sliced.Step(std::chrono::steady_clock::time_point::min())) ++steps;
    EXPECT_GT(steps, 3);
    // This compares the whole Formatted value (text, runs and blocks) against a single Format
    // call.
    EXPECT_EQ(sliced.Result(), markdown::Format(source));
}

TEST(OpenableLink, OnlyWebAndMailAddresses) {
    for (const char* ok : {"http://example.org", "HTTPS://x.y/z", "mailto:a@b.c"})
        EXPECT_TRUE(markdown::IsOpenableLink(ok)) << ok;
    for (const char* no : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x", "relative/path",
                           "#anchor", "", "http:", "https:///x", "mailto:", "data:text/html,x"})
        EXPECT_FALSE(markdown::IsOpenableLink(no)) << no;
}

}  // namespace
