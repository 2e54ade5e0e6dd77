#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown_format.hpp"
#include "markdown/stream_formatter.hpp"

namespace {

// The shown text as a widget would hold it: every edit applied to a copy.
struct Model {
    markdown::Formatted shown;
    void Apply(const markdown::Edit& edit) {
        ASSERT_LE(edit.keepBytes, shown.text.size());
        EXPECT_EQ(edit.keepChars, markdown::CountChars(shown.text.substr(0, edit.keepBytes)));
        shown.Truncate(edit.keepBytes);
        shown.Append(edit.tail);
    }
};

const std::string kAnswer =
    "# Plan\n\nFirst **read** the `config`, then:\n\n"
    "1. build *it*\n2. run [tests](https://example.org/t)\n   - fast\n   - slow\n\n"
    "> quoted\n> more\n\n"
    "```cpp\nint main() {\n    return 0;  // `not` **marks**\n}\n```\n\n"
    "Done ~~~ ***really***.\n\n---\n\nBye";

// Feeds `text` in pieces of `size` bytes; returns the model after the last piece.
Model Stream(markdown::StreamFormatter& formatter, const std::string& text, std::size_t size) {
    Model model;
    for (std::size_t end = size;; end += size) {
        const std::size_t cut = std::min(end, text.size());
        if (auto edit = formatter.Update(std::string_view(text).substr(0, cut))) model.Apply(*edit);
        EXPECT_EQ(model.shown, formatter.Shown());
        if (cut == text.size()) break;
    }
    return model;
}

TEST(StreamFormatter, PiecesCuttingMarksEndAsTheWholeTextAtOnce) {
    const markdown::Formatted whole = markdown::Format(kAnswer);
    for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u}) {
        markdown::StreamFormatter formatter;
        Model model = Stream(formatter, kAnswer, size);
        // Only the last block is formatted again, yet the growing text already ends right.
        EXPECT_EQ(model.shown, whole) << "pieces of " << size;
        EXPECT_FALSE(formatter.Reconcile(whole).has_value()) << "pieces of " << size;
    }
}

TEST(StreamFormatter, ReconcileMendsWhatOnlyTheWholeTextDecides) {
    // A reference defined at the end turns an earlier, already final, "[r]" into a link.
    const std::string text = "see [r] here\n\nmore text\n\n[r]: https://r.example/\n";
    markdown::StreamFormatter formatter;
    Model model = Stream(formatter, text, 4);
    const markdown::Formatted whole = markdown::Format(text);
    EXPECT_NE(model.shown, whole);
    auto edit = formatter.Reconcile(whole);
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->keepBytes, std::string("see ").size());  // from the first difference on
    model.Apply(*edit);
    EXPECT_EQ(model.shown, whole);
}

TEST(StreamFormatter, InsideAnOpenFenceTextIsAppendedWithoutFormattingAgain) {
    markdown::StreamFormatter formatter;
    Model model;
    model.Apply(*formatter.Update("Intro\n\n```\nx = 1\n"));
    std::string text = "Intro\n\n```\nx = 1\n";
    for (const char* piece : {"y = **2**", "\n", "  `z`\n", "~~~ not a close\n", "w"}) {
        const std::size_t shownBefore = model.shown.text.size();
        text += piece;
        auto edit = formatter.Update(text);
        ASSERT_TRUE(edit.has_value());
        EXPECT_EQ(edit->keepBytes, shownBefore) << piece;
        model.Apply(*edit);
        EXPECT_EQ(model.shown, markdown::Format(text)) << piece;
    }
    // A line that may close the fence is formatted again, and the block closes.
    text += "\n```\nafter *x*";
    model.Apply(*formatter.Update(text));
    EXPECT_EQ(model.shown, markdown::Format(text));
}

TEST(StreamFormatter, AGrowingListIsRewrittenOnlyFromWhereItChanged) {
    markdown::StreamFormatter formatter;
    Model model;
    std::string text;
    for (int i = 0; i < 200; ++i) {
        for (const std::string& piece :
             {"- item **" + std::to_string(i), std::string("** done\n")}) {
            const std::size_t shownBefore = model.shown.text.size();
            text += piece;
            auto edit = formatter.Update(text);
            ASSERT_TRUE(edit.has_value());
            // At most the item being written is drawn again (its marks may close now).
            EXPECT_GE(edit->keepBytes + 20, shownBefore) << text;
            model.Apply(*edit);
        }
    }
    EXPECT_EQ(model.shown, markdown::Format(text));
}

TEST(StreamFormatter, TextThatDoesNotExtendStartsOver) {
    markdown::StreamFormatter formatter;
    Model model;
    model.Apply(*formatter.Update("# One\n\ntwo"));
    auto edit = formatter.Update("*other*");
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->keepBytes, 0u);
    model.Apply(*edit);
    EXPECT_EQ(model.shown, markdown::Format("*other*"));
    EXPECT_FALSE(formatter.Update("*other*").has_value());
}

}  // namespace
