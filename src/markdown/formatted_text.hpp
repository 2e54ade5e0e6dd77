#pragma once
// Text as an answer bubble draws it: the visible characters, and runs of styles over them.
// Nothing here knows about widgets, so the step from Markdown to this form can be tested and
// fuzzed alone.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace markdown {

// The styles of one run. `indent` counts the lists and quotes around the text.
struct Style {
    bool strong = false;
    bool emphasis = false;
    bool code = false;       // a code span
    bool codeBlock = false;  // a line of a code block
    bool quote = false;
    bool rule = false;  // the line drawn for a thematic break
    int heading = 0;    // 1 to 6, 0 outside headings
    int indent = 0;
    std::string link;  // the address of the link around the text, as written

    bool operator==(const Style&) const = default;
    bool Plain() const { return *this == Style{}; }
    // Short names of the styles, in a fixed order ("strong", "h2", "indent-1", "link", ...).
    std::vector<std::string> Names() const;
};

// One stretch of the visible text with one style; [begin, end) are byte offsets.
struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    Style style;

    bool operator==(const Run&) const = default;
};

// A top-level block of the source: where its first line starts in the source, and where its
// drawing starts in the visible text (before the blank line that separates it from the
// previous block).
struct Block {
    std::size_t sourceStart = 0;
    std::size_t visibleStart = 0;       // bytes
    std::size_t visibleStartChars = 0;  // characters
    bool codeBlock = false;
    bool tightList = false;  // a list whose items are not separated by blank lines
    std::size_t list = 0;    // for an item of a top-level list: the index of its list's block
};

struct Formatted {
    std::string text;       // always valid UTF-8
    std::vector<Run> runs;  // cover `text` end to end, in order; neighbours differ in style
    std::vector<Block> blocks;
    std::vector<Block> items;  // the items of the top-level lists, as blocks of their own

    bool operator==(const Formatted& other) const {
        return text == other.text && runs == other.runs;
    }
    // Appends `text` with `style`, joining the last run when the style is the same.
    void Append(std::string_view text, const Style& style);
    // Appends another formatted text after this one.
    void Append(const Formatted& other);
    // Keeps the first `bytes` bytes of the text and the runs over them.
    void Truncate(std::size_t bytes);
};

// Characters (code points) in valid UTF-8.
std::size_t CountChars(std::string_view text);

// Whether a link may be handed to the user's browser: only http, https and mailto addresses.
bool IsOpenableLink(std::string_view address);

}  // namespace markdown
