#include "markdown/stream_formatter.hpp"

#include <glib.h>

#include <algorithm>

#include "markdown/markdown_format.hpp"

namespace markdown {

namespace {

// The visible part of a code block: its lines as written, without the last line break.
std::string_view codeContent(std::string_view source, std::size_t contentStart) {
    if (contentStart >= source.size()) return {};
    std::string_view content = source.substr(contentStart);
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    return content;
}

// Whether `line` could be, or grow into, the line that closes a fence of `mark`.
bool mayCloseFence(std::string_view line, char mark) {
    if (line.empty()) return false;  // nothing written on it yet
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    return i == line.size() || line[i] == mark;
}

bool closesFence(std::string_view line, char mark, std::size_t length) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    std::size_t marks = 0;
    while (i < line.size() && line[i] == mark) ++i, ++marks;
    if (marks < length) return false;
    return line.find_first_not_of(" \t\n", i) == std::string_view::npos;
}

Formatted sliceFrom(const Formatted& whole, std::size_t from) {
    Formatted tail;
    for (const Run& run : whole.runs) {
        if (run.end <= from) continue;
        const std::size_t begin = std::max(run.begin, from);
        tail.Append(std::string_view(whole.text).substr(begin, run.end - begin), run.style);
    }
    for (const Block& block : whole.blocks) {
        if (block.visibleStart < from) continue;
        Block moved = block;
        moved.visibleStart -= from;
        tail.blocks.push_back(moved);
    }
    return tail;
}

// How many bytes at the start of `b` equal, in text and in style, `a` from byte `from` on;
// never inside a character.
std::size_t sameLength(const Formatted& a, std::size_t from, const Formatted& b) {
    const std::string_view at = std::string_view(a.text).substr(std::min(from, a.text.size()));
    const std::string_view bt(b.text);
    const std::size_t limit = std::min(at.size(), bt.size());
    std::size_t same = static_cast<std::size_t>(
        std::mismatch(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(limit), bt.begin())
            .first -
        at.begin());
    // The runs of `a` and `b` side by side, up to the first stretch whose styles differ.
    auto ar =
        std::upper_bound(a.runs.begin(), a.runs.end(), from,
                         [](std::size_t offset, const Run& run) { return offset < run.begin; });
    if (ar != a.runs.begin()) --ar;
    auto br = b.runs.begin();
    std::size_t pos = 0;  // in `b`
    while (pos < same && ar != a.runs.end() && br != b.runs.end()) {
        if (ar->style != br->style) {
            same = pos;
            break;
        }
        const std::size_t aEnd = ar->end - from;
        const std::size_t bEnd = br->end;
        pos = std::min(aEnd, bEnd);
        if (aEnd == pos) ++ar;
        if (bEnd == pos) ++br;
    }
    while (same > 0 && same < bt.size() && (static_cast<unsigned char>(bt[same]) & 0xC0) == 0x80)
        --same;
    return same;
}

}  // namespace

std::optional<Edit> StreamFormatter::Update(std::string_view source) {
    if (source == source_) return std::nullopt;
    if (source.size() > source_.size() && source.starts_with(source_))
        return Extend(source.substr(source_.size()));
    source_.assign(source);
    tailSource_ = tailVisible_ = tailVisibleChars_ = 0;
    tailBreaks_ = 2;
    openFence_.reset();
    return formatTail(false);
}

std::optional<Edit> StreamFormatter::Extend(std::string_view added) {
    if (added.empty()) return std::nullopt;
    const std::size_t oldSize = source_.size();
    source_.append(added);
    Edit edit;
    if (appendToFence(oldSize, edit)) return edit;
    return formatTail(true);
}

// Formats the source again from the start of its last top-level block.
Edit StreamFormatter::formatTail(bool extends) {
    const std::size_t keepBytes = tailVisible_;
    const std::size_t keepChars = tailVisibleChars_;
    Formatted tail = Format(std::string_view(source_).substr(tailSource_),
                            {.breaksBefore = keepBytes > 0 ? tailBreaks_ : 0});
    moveTail(tail, !source_.empty() && (source_.back() == '\n' || source_.back() == '\r'));
    // Only what differs from the shown text is replaced: a long last block that grows at its
    // end costs its parse, but not rewriting all of it.
    const std::size_t same = extends ? sameLength(shown_, keepBytes, tail) : 0;
    if (same > 0) {
        const std::size_t sameChars = CountChars(std::string_view(tail.text).substr(0, same));
        return apply(keepBytes + same, keepChars + sameChars, sliceFrom(tail, same));
    }
    return apply(keepBytes, keepChars, std::move(tail));
}

void StreamFormatter::Defer(std::string_view source) {
    source_.assign(source);
    shown_ = Formatted{};
    shownChars_ = 0;
    tailSource_ = tailVisible_ = tailVisibleChars_ = 0;
    openFence_.reset();
}

std::optional<Edit> StreamFormatter::Reconcile(Formatted whole) {
    const std::size_t same = sameLength(shown_, 0, whole);
    tailSource_ = tailVisible_ = tailVisibleChars_ = 0;
    moveTail(whole, true);
    if (same == shown_.text.size() && same == whole.text.size()) return std::nullopt;
    const std::size_t sameChars = CountChars(std::string_view(whole.text).substr(0, same));
    return apply(same, sameChars, sliceFrom(whole, same));
}

Edit StreamFormatter::apply(std::size_t keepBytes, std::size_t keepChars, Formatted tail) {
    shown_.Truncate(keepBytes);
    shown_.Append(tail);
    shownChars_ = keepChars + CountChars(tail.text);
    return Edit{keepBytes, keepChars, std::move(tail)};
}

// The block that a later piece may still change becomes the new tail. A block that starts on
// an unfinished last line may still turn out to belong to the one before it (a lone "*" can
// grow into "**bold**", a lazy continuation of the paragraph above), so that one stays.
void StreamFormatter::moveTail(const Formatted& tail, bool sourceEndsLine) {
    openFence_.reset();
    if (tail.blocks.empty()) return;
    const std::size_t lastLine = source_.find_last_of("\r\n");
    const std::size_t lastLineStart = lastLine == std::string::npos ? 0 : lastLine + 1;
    const auto onUnfinishedLine = [&](const Block& block) {
        return !sourceEndsLine && tailSource_ + block.sourceStart >= lastLineStart;
    };
    std::size_t k = tail.blocks.size() - 1;
    if (k > 0 && onUnfinishedLine(tail.blocks[k])) --k;
    const Block* from = &tail.blocks[k];
    // The tail's first block starts where the tail did: what separates it stays as it was.
    int breaks = k == 0 ? tailBreaks_ : 2;
    // In a tight list only its last item may still change, so a long list that grows costs
    // by its last item. (A blank line that makes the list loose, or numbers written out of
    // order, are drawn right by the formatting of the whole at the end.)
    if (from->tightList) {
        std::size_t last = tail.items.size();
        while (last > 0 && tail.items[last - 1].list != k) --last;
        if (last > 0 && onUnfinishedLine(tail.items[last - 1])) --last;
        if (last > 0 && tail.items[last - 1].list == k && last - 1 > 0 &&
            tail.items[last - 2].list == k) {
            from = &tail.items[last - 1];
            breaks = 1;
        }
    }
    tailBreaks_ = breaks;
    const bool fence = from == &tail.blocks[k] && k + 1 == tail.blocks.size() && from->codeBlock;
    tailSource_ += from->sourceStart;
    tailVisible_ += from->visibleStart;
    tailVisibleChars_ += from->visibleStartChars;
    if (fence) openFence_ = openFenceAt(tailSource_);
}

// A fence that opens at the start of its line, and is not closed in the source so far.
std::optional<StreamFormatter::Fence> StreamFormatter::openFenceAt(std::size_t blockStart) const {
    const std::string_view source(source_);
    if (blockStart >= source.size()) return std::nullopt;
    Fence fence;
    fence.mark = source[blockStart];
    if (fence.mark != '`' && fence.mark != '~') return std::nullopt;
    const std::size_t marksEnd = source.find_first_not_of(fence.mark, blockStart);
    if (marksEnd == std::string_view::npos) return std::nullopt;
    fence.length = marksEnd - blockStart;
    if (fence.length < 3) return std::nullopt;
    const std::size_t openerEnd = source.find_first_of("\r\n", marksEnd);
    if (openerEnd == std::string_view::npos || source[openerEnd] == '\r') return std::nullopt;
    fence.contentStart = openerEnd + 1;
    for (std::size_t start = fence.contentStart; start < source.size();) {
        const std::size_t end = source.find('\n', start);
        const std::string_view line = source.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        if (closesFence(line, fence.mark, fence.length)) return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fence;
}

// Inside an open fence the text is shown as written, so a piece that cannot close the fence
// is appended without formatting anything again.
bool StreamFormatter::appendToFence(std::size_t oldSize, Edit& edit) {
    if (!openFence_) return false;
    const Fence& fence = *openFence_;
    const std::string_view source(source_);
    const std::string_view added = source.substr(oldSize);
    if (added.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return false;
    if (!g_utf8_validate_len(added.data(), added.size(), nullptr)) return false;

    // The lines the new text touches, from the start of the one it continues.
    const std::size_t lastBreak =
        oldSize == 0 ? std::string_view::npos : source.rfind('\n', oldSize - 1);
    std::size_t start = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    start = std::max(start, fence.contentStart);
    while (start < source.size()) {
        const std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) {
            if (mayCloseFence(source.substr(start), fence.mark)) return false;
            break;
        }
        if (closesFence(source.substr(start, end - start), fence.mark, fence.length)) return false;
        start = end + 1;
    }

    const std::string_view before = codeContent(source.substr(0, oldSize), fence.contentStart);
    // An empty block has not drawn the blank line before it yet.
    if (before.empty()) return false;
    const std::string_view after = codeContent(source, fence.contentStart);
    Formatted tail;
    Style code;
    code.codeBlock = true;
    tail.Append(after.substr(before.size()), code);
    edit = apply(shown_.text.size(), shownChars_, std::move(tail));
    return true;
}

}  // namespace markdown
