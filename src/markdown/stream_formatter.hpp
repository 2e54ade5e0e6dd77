#pragma once
// Formats a growing text, such as an answer arriving in pieces, at a cost per piece that does
// not grow with the length of what came before: only the last top-level block is formatted
// again, and text added inside an open code fence is appended as it is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "markdown/formatted_text.hpp"

namespace markdown {

// A change of the shown text: keep its first `keepBytes` bytes (`keepChars` characters) and
// put `tail` after them in place of the rest.
struct Edit {
    std::size_t keepBytes = 0;
    std::size_t keepChars = 0;
    Formatted tail;
};

class StreamFormatter {
public:
    // `source` is the whole text so far, valid UTF-8. Returns what to change in the shown text
    // (nothing when it is unchanged). A text that does not extend the previous one is
    // formatted again from the start.
    std::optional<Edit> Update(std::string_view source);
    // The text so far grew by `added` (valid UTF-8): the same as Update(Source() + added),
    // without comparing the text that was there.
    std::optional<Edit> Extend(std::string_view added);

    // Takes `source` as the text without formatting any of it: the shown text is empty until
    // Reconcile brings the formatting of the whole (for a long text that is not worth
    // formatting in one go).
    void Defer(std::string_view source);

    // Brings the shown text to `whole`, the formatting of the whole source at once, and returns
    // the change from the first place where they differ.
    std::optional<Edit> Reconcile(Formatted whole);

    const Formatted& Shown() const { return shown_; }
    const std::string& Source() const { return source_; }

private:
    struct Fence {
        char mark = '`';
        std::size_t length = 3;
        std::size_t contentStart = 0;  // source offset of the first line after the opener
    };

    Edit apply(std::size_t keepBytes, std::size_t keepChars, Formatted tail);
    Edit formatTail(bool extends);
    bool appendToFence(std::size_t oldSize, Edit& edit);
    void moveTail(const Formatted& tail, bool sourceEndsLine);
    std::optional<Fence> openFenceAt(std::size_t blockStart) const;

    std::string source_;
    Formatted shown_;
    std::size_t shownChars_ = 0;
    // The last top-level block, which the next piece may still change: where it starts in the
    // source and in the shown text. Everything before it is final.
    std::size_t tailSource_ = 0;
    std::size_t tailVisible_ = 0;
    std::size_t tailVisibleChars_ = 0;
    int tailBreaks_ = 2;              // line breaks between the shown text and the tail
    std::optional<Fence> openFence_;  // the last block is a code fence not closed yet
};

}  // namespace markdown
