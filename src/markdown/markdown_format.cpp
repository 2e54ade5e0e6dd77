/*
 * Turns Markdown into a Formatted text using cmark. SlicedFormat::Step feeds the source to the
 * parser in pieces, finishes the parse into a tree, and then walks the tree with an iterator,
 * handing each enter and exit event to Renderer. Renderer keeps counters for the open inline
 * styles, stacks for the open lists and links, and a count of pending line breaks. Those breaks
 * are written only before the next visible text, so the output never ends with them. It also
 * records each top-level block, and each item of a top-level list, with its source line start and
 * its visible offsets.
 */
#include "markdown/markdown_format.hpp"

#include <cmark.h>

#include <algorithm>
#include <vector>

namespace markdown {

namespace {

// The parser gets the source in pieces of this size, so the deadline can be checked between
// pieces.
constexpr std::size_t kFeedBytes = 64 * 1024;
// While drawing, the clock is read once per this many tree events.
constexpr int kNodesPerClockCheck = 256;
// Deeper nesting draws like this depth: the margin would leave no room for the text.
constexpr int kMaxIndent = 6;

// These let unique_ptr release cmark objects through cmark's own free functions.
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct IterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// Byte offsets at which the lines of `source` start, with cmark's line ends (LF, CR LF, CR).
std::vector<std::size_t> lineStarts(std::string_view source) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\n' ||
            (source[i] == '\r' && (i + 1 == source.size() || source[i + 1] != '\n')))
            starts.push_back(i + 1);
    }
    return starts;
}

// The depth is the number of open lists: 1 draws a bullet, 2 a white bullet, 3 a small square, and
// 4 a bullet again.
const char* bulletFor(int depth) {
    switch (depth % 3) {
        case 1:
            return "\u2022 ";  // bullet
        case 2:
            return "\u25e6 ";  // white bullet
        default:
            return "\u25aa ";  // small square
    }
}

// Walks the tree and writes the visible text. Blocks are separated by a blank line, the items
// of a tight list and the blocks inside them by a line break.
class Renderer {
public:
    // A positive breaksBefore marks the text as already started, so the first text emitted is
    // preceded by that many breaks; a negative value counts as 0.
    Renderer(std::string_view source, const FormatOptions& options)
        : lineStarts_(lineStarts(source)),
          started_(options.breaksBefore > 0),
          pendingBreaks_(std::max(options.breaksBefore, 0)) {}

    void Visit(cmark_event_type event, cmark_node* node) {
        const bool entering = event == CMARK_EVENT_ENTER;
        const cmark_node_type type = cmark_node_get_type(node);
        // A child of the document is noted as a top-level block on entry, while the breaks that
        // separate it are still pending.
        if (entering && cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_DOCUMENT)
            NoteTopLevelBlock(node, type);
        switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE:
                Emit(Literal(node));
                break;
            case CMARK_NODE_CODE: {
                // The counter is raised only around this literal, so Current() marks just this
                // text as a code span.
                ++code_;
                Emit(Literal(node));
                --code_;
                break;
            }
            // A chat answer's single line breaks are meant as breaks (a list of steps without
            // marks, a poem, an address), so they are kept, as CommonMark allows a renderer to.
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                Emit("\n");
                break;
            // Strong and emphasis are counters, raised on enter and lowered on exit, so text stays
            // styled until the outermost mark of that kind closes.
            case CMARK_NODE_STRONG:
                strong_ += entering ? 1 : -1;
                break;
            case CMARK_NODE_EMPH:
                emphasis_ += entering ? 1 : -1;
                break;
            case CMARK_NODE_LINK:
                // Links form a stack and the innermost address styles the text; a link without a
                // URL pushes an empty string, which Names() does not report as a link.
                if (entering) {
                    const char* url = cmark_node_get_url(node);
                    links_.emplace_back(url != nullptr ? url : "");
                } else {
                    links_.pop_back();
                }
                break;
            case CMARK_NODE_IMAGE:
                break;  // its description is drawn, its picture never loaded
            case CMARK_NODE_HEADING:
                // Headings do not nest, so the level is set on entry and cleared on exit.
                heading_ = entering ? cmark_node_get_heading_level(node) : 0;
                if (!entering) EndBlock(node);
                break;
            case CMARK_NODE_PARAGRAPH:
                if (!entering) EndBlock(node);
                break;
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                CodeOrHtmlBlock(node, type);
                break;
            case CMARK_NODE_THEMATIC_BREAK: {
                ++rule_;
                // The rule is a fixed line of box-drawing characters in the rule style, and it
                // then ends its block like a paragraph does.
                Emit("\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
                --rule_;
                EndBlock(node);
                break;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                quote_ += entering ? 1 : -1;
                if (!entering) EndBlock(node);
                break;
            case CMARK_NODE_LIST:
                if (entering) {
                    // Items read the innermost list, and ordered items count up from the list's
                    // start number.
                    lists_.push_back(List{cmark_node_get_list_type(node) == CMARK_ORDERED_LIST,
                                          cmark_node_get_list_start(node),
                                          cmark_node_get_list_tight(node) != 0,
                                          cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM});
                } else {
                    lists_.pop_back();
                    EndBlock(node);
                }
                break;
            case CMARK_NODE_ITEM:
                // Only entering an item matters here: its breaks and marker are emitted before its
                // content. When the item closes, its blocks and its list ask for the breaks.
                if (entering) {
                    NoteTopLevelItem(node);
                    StartItem();
                }
                break;
            default:
                break;
        }
    }

    Formatted& Result() { return out_; }

private:
    struct List {
        bool ordered;
        int next;
        bool tight;
        bool parenthesis;
    };

    // A null literal becomes an empty view, which Emit skips.
    static std::string_view Literal(cmark_node* node) {
        const char* literal = cmark_node_get_literal(node);
        return literal != nullptr ? std::string_view(literal) : std::string_view();
    }

    // The indent adds the open quotes to the open lists, capped at kMaxIndent, so a quote inside
    // two nested lists gives 3.
    Style Current() const {
        Style style;
        style.strong = strong_ > 0;
        style.emphasis = emphasis_ > 0;
        style.code = code_ > 0;
        style.codeBlock = codeBlock_ > 0;
        style.quote = quote_ > 0;
        style.rule = rule_ > 0;
        style.heading = heading_;
        style.indent = std::min(kMaxIndent, quote_ + static_cast<int>(lists_.size()));
        if (!links_.empty()) style.link = links_.back();
        return style;
    }

    void Emit(std::string_view text) {
        if (text.empty()) return;
        // Pending breaks go out as a plain run, and only before real text once something has been
        // drawn, so they never trail; each break counts as one character in chars_.
        if (started_ && pendingBreaks_ > 0) {
            out_.Append(std::string(static_cast<std::size_t>(pendingBreaks_), '\n'), Style{});
            chars_ += static_cast<std::size_t>(pendingBreaks_);
        }
        pendingBreaks_ = 0;
        started_ = true;
        out_.Append(text, Current());
        chars_ += CountChars(text);
    }

    // The next block goes on a new line, after a blank one unless it is inside a tight list.
    void EndBlock(cmark_node* node) {
        cmark_node* parent = cmark_node_parent(node);
        // A block directly inside an item of a tight list asks for one break and any other block
        // asks for two; std::max keeps a larger request already pending, so a list ending after a
        // tight item still gets two.
        const bool tight = parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_ITEM &&
                           !lists_.empty() && lists_.back().tight;
        pendingBreaks_ = std::max(pendingBreaks_, tight ? 1 : 2);
    }

    void StartItem() {
        if (lists_.empty()) return;
        List& list = lists_.back();
        // The marker comes after the breaks its list asks for: a tight ordered list with ")" draws
        // "1) a\n2) b".
        pendingBreaks_ = std::max(pendingBreaks_, list.tight ? 1 : 2);
        if (list.ordered) {
            Emit(std::to_string(list.next) + (list.parenthesis ? ") " : ". "));
            ++list.next;
        } else {
            Emit(bulletFor(static_cast<int>(lists_.size())));
        }
    }

    // Code is drawn as written; so is raw HTML, which nothing here interprets.
    void CodeOrHtmlBlock(cmark_node* node, cmark_node_type type) {
        std::string_view literal = Literal(node);
        // cmark's literal ends with the block's last line break; dropping it leaves the separation
        // to EndBlock.
        if (!literal.empty() && literal.back() == '\n') literal.remove_suffix(1);
        if (type == CMARK_NODE_CODE_BLOCK) ++codeBlock_;
        Emit(literal);
        if (type == CMARK_NODE_CODE_BLOCK) --codeBlock_;
        EndBlock(node);
    }

    std::size_t LineStart(cmark_node* node) const {
        const int line = cmark_node_get_start_line(node);
        const std::size_t index = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::max(line, 1)) - 1, 0, lineStarts_.size() - 1);
        return lineStarts_[index];
    }

    void NoteTopLevelBlock(cmark_node* node, cmark_node_type type) {
        // Offsets are taken before any pending breaks are written; the block's position in blocks
        // is what NoteTopLevelItem refers to.
        Block block{LineStart(node), out_.text.size(), chars_, type == CMARK_NODE_CODE_BLOCK};
        block.tightList = type == CMARK_NODE_LIST && cmark_node_get_list_tight(node) != 0;
        out_.blocks.push_back(block);
    }

    // The items of a top-level list, where a growing list may be formatted again from.
    void NoteTopLevelItem(cmark_node* node) {
        cmark_node* list = cmark_node_parent(node);
        if (list == nullptr || cmark_node_get_type(cmark_node_parent(list)) != CMARK_NODE_DOCUMENT)
            return;
        Block item{LineStart(node), out_.text.size(), chars_, false};
        // The list was noted as the last top-level block when it was entered, so its index is
        // blocks.size() - 1.
        item.list = out_.blocks.size() - 1;
        out_.items.push_back(item);
    }

    std::vector<std::size_t> lineStarts_;
    Formatted out_;
    std::size_t chars_ = 0;
    bool started_;
    int pendingBreaks_;
    // One depth counter per style, changed as nodes are entered and left.
    int strong_ = 0, emphasis_ = 0, code_ = 0, codeBlock_ = 0, quote_ = 0, rule_ = 0;
    int heading_ = 0;
    std::vector<List> lists_;
    std::vector<std::string> links_;
};

}  // namespace

// The source is declared before the renderer, so the renderer's line table is built from the
// moved-in text.
struct SlicedFormat::State {
    State(std::string text, const FormatOptions& options)
        : source(std::move(text)),
          renderer(source, options),
          parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8)) {}
    // cmark frees the document it is building only once the parse is finished: a parse given
    // up half way (a newer text, a bubble that goes) is finished here so nothing of it leaks.
    ~State() {
        // The parser is null once Step has finished the parse, so only a parse left half done is
        // finished here.
        if (parser) cmark_node_free(cmark_parser_finish(parser.get()));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::string source;
    Renderer renderer;
    std::unique_ptr<cmark_parser, ParserDeleter> parser;
    std::unique_ptr<cmark_node, NodeDeleter> document;
    std::unique_ptr<cmark_iter, IterDeleter> iter;
    // The number of source bytes already handed to the parser.
    std::size_t fed = 0;
    bool done = false;
};

SlicedFormat::SlicedFormat(std::string source, const FormatOptions& options)
    : state_(std::make_unique<State>(std::move(source), options)) {}

SlicedFormat::~SlicedFormat() = default;

bool SlicedFormat::Done() const {
    return state_->done;
}

Formatted& SlicedFormat::Result() {
    return state_->renderer.Result();
}

// Each turn of the loop does one unit of work: it feeds one piece, or finishes the parse and
// creates the iterator, or visits up to 256 events. Because the deadline is checked after each
// unit, a step does at least one unit. A 150 KiB source takes three feeds: 64, 64 and 22 KiB.
bool SlicedFormat::Step(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    const auto late = [&] { return std::chrono::steady_clock::now() >= deadline; };
    while (!s.done) {
        if (s.fed < s.source.size()) {
            const std::size_t take = std::min(kFeedBytes, s.source.size() - s.fed);
            cmark_parser_feed(s.parser.get(), s.source.data() + s.fed, take);
            s.fed += take;
        } else if (!s.document) {
            // Finishing hands the tree to this object, and the parser is then dropped.
            s.document.reset(cmark_parser_finish(s.parser.get()));
            s.parser.reset();
            s.iter.reset(cmark_iter_new(s.document.get()));
        } else {
            for (int n = 0; n < kNodesPerClockCheck; ++n) {
                const cmark_event_type event = cmark_iter_next(s.iter.get());
                if (event == CMARK_EVENT_DONE) {
                    // The tree is freed as soon as the walk ends, while the result stays in the
                    // renderer.
                    s.done = true;
                    s.iter.reset();
                    s.document.reset();
                    break;
                }
                s.renderer.Visit(event, cmark_iter_get_node(s.iter.get()));
            }
        }
        if (!s.done && late()) return false;
    }
    return true;
}

Formatted Format(std::string_view source, const FormatOptions& options) {
    SlicedFormat format{std::string(source), options};
    // A deadline of time_point::max() never passes, so this one Step does all the work before the
    // result is moved out.
    format.Step(std::chrono::steady_clock::time_point::max());
    return std::move(format.Result());
}

}  // namespace markdown
