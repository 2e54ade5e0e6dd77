#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "markdown/markdown_format.hpp"
#include "markdown/stream_formatter.hpp"

namespace ui {

// Draws an answer's Markdown in a text view: the buffer holds the formatted text (the marks
// removed) with styles as tags, while the raw text stays with whoever keeps it. A growing
// answer is formatted piece by piece; once complete it is formatted whole once more, in steps
// of at most one slice of main-loop time, so that it ends as if formatted at once.
//
// Links are underlined and open in the user's browser on a click, or from the keyboard: with
// the bubble focused, Tab and Shift+Tab select its links in turn (the selected link's address
// becomes the view's accessible description) and Return or space opens the selected one.
// Only http, https and mailto addresses open at all.
class AnswerText {
public:
    explicit AnswerText(Gtk::TextView& view);
    ~AnswerText();
    AnswerText(const AnswerText&) = delete;
    AnswerText& operator=(const AnswerText&) = delete;

    // Shows `source` (valid UTF-8); `complete` once the answer has ended.
    void Show(const std::string& source, bool complete);
    // The answer grew by `tail` (valid UTF-8).
    void Append(std::string_view tail, bool complete);

    const std::string& Source() const { return formatter_.Source(); }
    bool Complete() const { return complete_; }
    // True while this object changes the buffer.
    bool Writing() const { return writing_; }
    // Whether the formatting of the whole text at once is still under way.
    bool FinishingPending() const { return finishing_.connected(); }

    // Hands an address to the browser; tests replace it.
    std::function<void(const std::string&)> OpenLink;

    // The address of the link at `iter`, if any.
    std::optional<std::string> LinkAt(const Gtk::TextIter& iter) const;
    // Selects the next (or previous) link after (before) the selection or cursor; false when
    // there is none.
    bool SelectLink(bool forward);

    // Longest time one step of the final formatting may take.
    static constexpr std::chrono::milliseconds kSlice{40};
    // A complete text longer than this that does not continue the shown one is formatted only
    // in slices.
    static constexpr std::size_t kDeferredSize = 32 * 1024;
    // Least length, in characters, of the stretches a long paragraph is drawn in (see
    // MarkStretches).
    static constexpr std::size_t kStretchChars = 8192;

private:
    void applyEdit(const markdown::Edit& edit);
    // Ends a final formatting under way; true if one was.
    bool stopFinishing();
    void insertRuns(const markdown::Formatted& text, std::size_t fromRun, std::size_t toRun);
    void tagChars(const Glib::RefPtr<Gtk::TextTag>& tag, std::size_t from, std::size_t to);
    // Finds where new stretches start in `text`, just inserted at character `at`, and tags
    // every other one.
    void markStretches(std::size_t at, std::string_view text, bool afterBlank);
    // Removes the buffer's text from `chars` characters on.
    void eraseFrom(std::size_t chars);
    std::vector<Glib::RefPtr<Gtk::TextTag>> tagsFor(const markdown::Style& style);
    Glib::RefPtr<Gtk::TextTag> namedTag(const std::string& name);
    void startFinishing();
    bool finishStep();
    void updateColours();
    void describe(const std::string& description);

    bool OnKeyPress(GdkEventKey* event);
    bool onButtonPress(GdkEventButton* event);
    bool onButtonRelease(GdkEventButton* event);
    bool onMotion(GdkEventMotion* event);
    void Open(const std::string& address);
    std::optional<std::string> linkUnder(GdkWindow* window, double x, double y) const;

    Gtk::TextView& view_;
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    markdown::StreamFormatter formatter_;
    bool complete_ = false;
    bool writing_ = false;

    // The final formatting: parsing, then writing the differing end into the buffer.
    std::unique_ptr<markdown::SlicedFormat> whole_;
    std::optional<markdown::Edit> finalEdit_;
    std::size_t finalRun_ = 0;
    sigc::connection finishing_;

    Glib::RefPtr<Gtk::TextTag> linkTag_;  // on every link, for the look and for finding them
    // A tag without any look, on every other stretch of the text, and where those stretches
    // start (in characters; the first at 0).
    Glib::RefPtr<Gtk::TextTag> stretchTag_;
    std::vector<std::size_t> stretchStarts_{0};
    std::map<std::string, Glib::RefPtr<Gtk::TextTag>> addressTags_;  // one per address
    std::map<const GtkTextTag*, std::string> addresses_;
    bool pressedOnLink_ = false;
    bool pointerOverLink_ = false;
    std::vector<sigc::connection> connections_;
};

}  // namespace ui
