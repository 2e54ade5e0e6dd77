#pragma once
// From Markdown to formatted text (CommonMark, fenced code blocks included).
//
// The parser is cmark, the reference implementation of CommonMark: it gives a tree with the
// source line of every block, which is what re-formatting only the last block of a growing
// answer needs, and it is built to stay linear on hostile input (deep nesting, long runs of
// backticks or brackets). md4c, the other Debian choice, reports spans through callbacks with
// no source positions for blocks.
//
// Raw HTML in the text is shown as text; images show their description; nothing is fetched.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "markdown/formatted_text.hpp"

namespace markdown {

struct FormatOptions {
    // The text continues a formatted text that already shows something: its first block is
    // separated from what comes before by this many line breaks, as it would be inside the
    // whole text (2 between blocks, 1 between the items of a tight list); 0 when nothing is
    // drawn before it.
    int breaksBefore = 0;
};

// Formats all of `source` at once.
Formatted Format(std::string_view source, const FormatOptions& options = {});

// Formats a text in steps that each end soon after a given time, so that a long text does
// not hold up the caller's loop. Parsing goes in pieces of the source, drawing node by node;
// only the parser's last pass over the inline marks runs in one piece, which cmark keeps
// linear in the length of the text.
class SlicedFormat {
public:
    explicit SlicedFormat(std::string source, const FormatOptions& options = {});
    ~SlicedFormat();
    SlicedFormat(const SlicedFormat&) = delete;
    SlicedFormat& operator=(const SlicedFormat&) = delete;

    // Works until `deadline` has passed or the text is done; true when done.
    bool Step(std::chrono::steady_clock::time_point deadline);
    bool Done() const;
    // The result, once done.
    Formatted& Result();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace markdown
