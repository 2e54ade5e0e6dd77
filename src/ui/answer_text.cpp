#include "ui/answer_text.hpp"

#include <chrono>
#include <memory>

#include "markdown/formatted_text.hpp"
#include "util/print.hpp"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIndentPixels = 22;

double headingScale(int level) {
    switch (level) {
        case 1:
            return 1.6;
        case 2:
            return 1.4;
        case 3:
            return 1.2;
        case 4:
            return 1.1;
        default:
            return 1.0;
    }
}

bool isBlank(gunichar c) {
    return c == ' ' || c == '\n' || c == '\t';
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

// A colour the style sheet names, or `fallback` where the sheet or the theme lacks it.
Gdk::RGBA namedColour(const Glib::RefPtr<Gtk::StyleContext>& context, const char* name,
                      const Gdk::RGBA& fallback) {
    Gdk::RGBA colour;
    return context->lookup_color(name, colour) ? colour : fallback;
}

}  // namespace

AnswerText::AnswerText(Gtk::TextView& view) : view_(view), buffer_(view.get_buffer()) {
    OpenLink = [this](const std::string& address) {
        Gtk::Widget* top = view_.get_toplevel();
        GtkWindow* window =
            top != nullptr && GTK_IS_WINDOW(top->gobj()) ? GTK_WINDOW(top->gobj()) : nullptr;
        GError* raw = nullptr;
        if (!gtk_show_uri_on_window(window, address.c_str(), gtk_get_current_event_time(), &raw)) {
            std::unique_ptr<GError, ErrorDeleter> error(raw);
            util::PrintRed("Could not open the link " + address + ": " +
                           (error ? error->message : "unknown error"));
        }
    };
    linkTag_ = namedTag("link");
    linkTag_->property_underline() = Pango::UNDERLINE_SINGLE;
    stretchTag_ = namedTag("stretch");
    updateColours();

    connections_.push_back(view_.signal_style_updated().connect([this] { updateColours(); }));
    connections_.push_back(view_.signal_key_press_event().connect(
        sigc::mem_fun(*this, &AnswerText::OnKeyPress), false));
    connections_.push_back(view_.signal_button_press_event().connect(
        sigc::mem_fun(*this, &AnswerText::onButtonPress), false));
    connections_.push_back(view_.signal_button_release_event().connect(
        sigc::mem_fun(*this, &AnswerText::onButtonRelease), false));
    connections_.push_back(view_.signal_motion_notify_event().connect(
        sigc::mem_fun(*this, &AnswerText::onMotion), false));
    connections_.push_back(view_.signal_focus_in_event().connect([this](GdkEventFocus*) {
        describe("");
        return false;
    }));
}

AnswerText::~AnswerText() {
    finishing_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
    if (pointerOverLink_) {
        if (auto window = view_.get_window(Gtk::TEXT_WINDOW_TEXT)) window->set_cursor();
    }
}

bool AnswerText::stopFinishing() {
    // A final pass that has started writing finishes first: the formatter already counts its
    // result as shown.
    if (finalEdit_) {
        writing_ = true;
        insertRuns(finalEdit_->tail, finalRun_, finalEdit_->tail.runs.size());
        writing_ = false;
        finalEdit_.reset();
    }
    const bool wasFinishing = finishing_.connected();
    finishing_.disconnect();
    whole_.reset();
    return wasFinishing;
}

void AnswerText::Show(const std::string& source, bool complete) {
    const bool restartFinishing = stopFinishing();
    const bool changed = source != formatter_.Source();
    const bool extends = !formatter_.Source().empty() &&
                         source.size() > formatter_.Source().size() &&
                         std::string_view(source).starts_with(formatter_.Source());
    if (complete && changed && !extends && source.size() > kDeferredSize) {
        // A long text that arrives whole is formatted in slices from the start.
        writing_ = true;
        eraseFrom(0);
        writing_ = false;
        formatter_.Defer(source);
    } else if (auto edit = formatter_.Update(source)) {
        applyEdit(*edit);
    }
    const bool finish = complete && (changed || !complete_ || restartFinishing);
    complete_ = complete;
    if (finish) startFinishing();
}

void AnswerText::Append(std::string_view tail, bool complete) {
    const bool restartFinishing = stopFinishing();
    if (auto edit = formatter_.Extend(tail)) applyEdit(*edit);
    const bool finish = complete && (!tail.empty() || !complete_ || restartFinishing);
    complete_ = complete;
    if (finish) startFinishing();
}

void AnswerText::applyEdit(const markdown::Edit& edit) {
    writing_ = true;
    eraseFrom(edit.keepChars);
    insertRuns(edit.tail, 0, edit.tail.runs.size());
    writing_ = false;
}

void AnswerText::eraseFrom(std::size_t chars) {
    Gtk::TextIter from = buffer_->get_iter_at_offset(static_cast<int>(chars));
    if (from != buffer_->end()) buffer_->erase(from, buffer_->end());
    while (stretchStarts_.size() > 1 && stretchStarts_.back() >= chars) stretchStarts_.pop_back();
}

// The runs' text goes in with one insertion, and their styles on top: each insertion is one
// change that the accessibility bridge announces, and a list of thousands of short runs
// inserted one by one sent thousands of messages.
void AnswerText::insertRuns(const markdown::Formatted& text, std::size_t fromRun,
                            std::size_t toRun) {
    if (fromRun >= toRun) return;
    const std::size_t first = text.runs[fromRun].begin;
    const std::string_view all =
        std::string_view(text.text).substr(first, text.runs[toRun - 1].end - first);
    const std::size_t at = static_cast<std::size_t>(buffer_->get_char_count());
    bool afterBlank = false;
    if (at > 0) {
        Gtk::TextIter last = buffer_->end();
        last.backward_char();
        afterBlank = isBlank(last.get_char());
    }
    buffer_->insert(buffer_->end(), all.data(), all.data() + all.size());
    std::size_t offset = at;
    for (std::size_t i = fromRun; i < toRun; ++i) {
        const markdown::Run& run = text.runs[i];
        const std::size_t chars = markdown::CountChars(
            std::string_view(text.text).substr(run.begin, run.end - run.begin));
        if (!run.style.Plain()) {
            for (const auto& tag : tagsFor(run.style)) tagChars(tag, offset, offset + chars);
        }
        offset += chars;
    }
    markStretches(at, all, afterBlank);
}

void AnswerText::tagChars(const Glib::RefPtr<Gtk::TextTag>& tag, std::size_t from, std::size_t to) {
    if (from >= to) return;
    buffer_->apply_tag(tag, buffer_->get_iter_at_offset(static_cast<int>(from)),
                       buffer_->get_iter_at_offset(static_cast<int>(to)));
}

// Pango shapes a paragraph in items that end where its attributes change, and holds the
// shaping of a whole item at once: for one paragraph of some hundred kilobytes (a long answer
// without line breaks) that is tens of megabytes while it is laid out again after
// each piece. So the text is drawn in stretches of at least kStretchChars characters, every
// other one under a tag that changes nothing in its look, which makes each stretch an item of
// its own. A stretch ends only after a blank or line break, between words, where fonts join
// nothing by ligatures or kerning, so the drawing is the same as in one piece. Where the
// stretches end depends only on the text before, so an answer streamed in pieces gets the same
// ones as the whole answer at once.
void AnswerText::markStretches(std::size_t at, std::string_view text, bool afterBlank) {
    const std::size_t firstStretch = stretchStarts_.size() - 1;
    std::size_t nextStart = stretchStarts_.back() + kStretchChars;
    std::size_t end = at;
    // Bytes are at least as many as characters: no stretch can end inside a shorter text.
    if (at + text.size() < nextStart) {
        end += markdown::CountChars(text);
    } else {
        for (std::size_t i = 0;; ++end) {
            if (end >= nextStart && afterBlank) {
                stretchStarts_.push_back(end);
                nextStart = end + kStretchChars;
            }
            if (i >= text.size()) break;
            afterBlank = isBlank(static_cast<unsigned char>(text[i]));
            i += static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
        }
    }
    for (std::size_t k = firstStretch; k < stretchStarts_.size(); ++k) {
        if (k % 2 == 0) continue;
        const std::size_t stretchEnd = k + 1 < stretchStarts_.size() ? stretchStarts_[k + 1] : end;
        tagChars(stretchTag_, std::max(at, stretchStarts_[k]), stretchEnd);
    }
}

void AnswerText::startFinishing() {
    whole_ = std::make_unique<markdown::SlicedFormat>(formatter_.Source());
    finishing_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &AnswerText::finishStep));
}

// One slice of the final formatting: parsing, then writing what differs from the shown text.
bool AnswerText::finishStep() {
    const Clock::time_point deadline = Clock::now() + kSlice;
    if (!finalEdit_) {
        if (!whole_->Step(deadline)) return true;
        finalEdit_ = formatter_.Reconcile(std::move(whole_->Result()));
        whole_.reset();
        if (!finalEdit_) return false;
        finalRun_ = 0;
        writing_ = true;
        eraseFrom(finalEdit_->keepChars);
        writing_ = false;
        if (Clock::now() >= deadline) return true;
    }
    writing_ = true;
    const std::size_t runs = finalEdit_->tail.runs.size();
    constexpr std::size_t kRunsPerClockCheck = 64;
    while (finalRun_ < runs && Clock::now() < deadline) {
        const std::size_t to = std::min(runs, finalRun_ + kRunsPerClockCheck);
        insertRuns(finalEdit_->tail, finalRun_, to);
        finalRun_ = to;
    }
    writing_ = false;
    if (finalRun_ < runs) return true;
    finalEdit_.reset();
    return false;
}

Glib::RefPtr<Gtk::TextTag> AnswerText::namedTag(const std::string& name) {
    auto table = buffer_->get_tag_table();
    const std::string tagName = "md-" + name;
    if (auto tag = table->lookup(tagName)) return tag;
    auto tag = Gtk::TextTag::create(tagName);
    table->add(tag);
    return tag;
}

std::vector<Glib::RefPtr<Gtk::TextTag>> AnswerText::tagsFor(const markdown::Style& style) {
    std::vector<Glib::RefPtr<Gtk::TextTag>> tags;
    bool madeAny = false;
    for (const std::string& name : style.Names()) {
        if (name == "link") continue;
        const bool made = !buffer_->get_tag_table()->lookup("md-" + name);
        auto tag = namedTag(name);
        tags.push_back(tag);
        if (!made) continue;
        madeAny = true;
        if (name[0] == 'h' && style.heading > 0) {
            tag->property_scale() = headingScale(style.heading);
            tag->property_weight() = Pango::WEIGHT_BOLD;
        } else if (name == "strong") {
            tag->property_weight() = Pango::WEIGHT_BOLD;
        } else if (name == "emphasis") {
            tag->property_style() = Pango::STYLE_ITALIC;
        } else if (name == "code" || name == "code-block") {
            tag->property_family() = "monospace";
        } else if (name.starts_with("indent-")) {
            tag->property_left_margin() = view_.get_left_margin() + kIndentPixels * style.indent;
        } else if (name == "rule") {
            tag->property_justification() = Gtk::JUSTIFY_CENTER;
        }
    }
    if (!style.link.empty()) {
        tags.push_back(linkTag_);
        auto& tag = addressTags_[style.link];
        if (!tag) {
            tag = Gtk::TextTag::create();
            buffer_->get_tag_table()->add(tag);
            addresses_[tag->gobj()] = style.link;
        }
        tags.push_back(tag);
    }
    if (madeAny) updateColours();
    return tags;
}

// Colours follow the theme: the style sheet defines them from the theme's own colours, and
// where it cannot, they are taken from the view's style.
void AnswerText::updateColours() {
    auto context = view_.get_style_context();
    const Gdk::RGBA text = context->get_color(Gtk::STATE_FLAG_NORMAL);
    Gdk::RGBA tint = text;
    tint.set_alpha(0.08);
    Gdk::RGBA dim = text;
    dim.set_alpha(0.7);
    const auto table = buffer_->get_tag_table();
    if (auto tag = table->lookup("md-code"))
        tag->property_background_rgba() = namedColour(context, "answer_code_background", tint);
    if (auto tag = table->lookup("md-code-block"))
        tag->property_paragraph_background_rgba() =
            namedColour(context, "answer_code_background", tint);
    for (const char* name : {"md-quote", "md-rule"}) {
        if (auto tag = table->lookup(name))
            tag->property_foreground_rgba() = namedColour(context, "answer_quote_color", dim);
    }
    linkTag_->property_foreground_rgba() =
        namedColour(context, "answer_link_color", context->get_color(Gtk::STATE_FLAG_LINK));
}

std::optional<std::string> AnswerText::LinkAt(const Gtk::TextIter& iter) const {
    if (!iter.has_tag(linkTag_)) return std::nullopt;
    for (const auto& tag : iter.get_tags()) {
        auto found = addresses_.find(tag->gobj());
        if (found != addresses_.end()) return found->second;
    }
    return std::nullopt;
}

bool AnswerText::SelectLink(bool forward) {
    Gtk::TextIter start, end;
    // The caret is not shown in an answer, so without a selection the links are taken from
    // the start (or, backwards, from the end).
    const bool selected = buffer_->get_selection_bounds(start, end);
    Gtk::TextIter at =
        selected ? (forward ? end : start) : (forward ? buffer_->begin() : buffer_->end());
    const bool onLinkStart = !selected && at.starts_tag(linkTag_);
    if (!onLinkStart) {
        do {
            const bool moved =
                forward ? at.forward_to_tag_toggle(linkTag_) : at.backward_to_tag_toggle(linkTag_);
            if (!moved) return false;
        } while (!at.starts_tag(linkTag_));
    }
    Gtk::TextIter linkEnd = at;
    linkEnd.forward_to_tag_toggle(linkTag_);
    buffer_->select_range(at, linkEnd);
    view_.scroll_to(buffer_->get_insert());
    describe(LinkAt(at).value_or(""));
    return true;
}

void AnswerText::describe(const std::string& description) {
    if (auto accessible = view_.get_accessible()) accessible->set_description(description);
}

bool AnswerText::OnKeyPress(GdkEventKey* event) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return false;
    switch (event->keyval) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab: {
            const bool forward =
                event->keyval != GDK_KEY_ISO_Left_Tab && (modifiers & GDK_SHIFT_MASK) == 0;
            if (SelectLink(forward)) return true;
            // Past the last link the focus moves on, as Tab does elsewhere.
            buffer_->place_cursor(buffer_->begin());
            describe("");
            return false;
        }
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space: {
            Gtk::TextIter start, end;
            if (!buffer_->get_selection_bounds(start, end)) return false;
            auto address = LinkAt(start);
            if (!address) return false;
            Open(*address);
            return true;
        }
        default:
            return false;
    }
}

std::optional<std::string> AnswerText::linkUnder(GdkWindow* window, double x, double y) const {
    // Pointer events come from the text area's own window, or from the view's.
    auto textWindow = view_.get_window(Gtk::TEXT_WINDOW_TEXT);
    const Gtk::TextWindowType from = textWindow && textWindow->gobj() == window
                                         ? Gtk::TEXT_WINDOW_TEXT
                                         : Gtk::TEXT_WINDOW_WIDGET;
    int bufferX = 0, bufferY = 0;
    view_.window_to_buffer_coords(from, static_cast<int>(x), static_cast<int>(y), bufferX, bufferY);
    GtkTextIter iter;
    GtkTextView* view = view_.gobj();
    if (!gtk_text_view_get_iter_at_location(view, &iter, bufferX, bufferY)) return std::nullopt;
    return LinkAt(Gtk::TextIter(&iter));
}

bool AnswerText::onButtonPress(GdkEventButton* event) {
    pressedOnLink_ = false;
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return false;
    pressedOnLink_ = linkUnder(event->window, event->x, event->y).has_value();
    return false;
}

// A click opens the link; a press that ends a selection of text does not.
bool AnswerText::onButtonRelease(GdkEventButton* event) {
    if (!pressedOnLink_ || event->button != GDK_BUTTON_PRIMARY) return false;
    pressedOnLink_ = false;
    Gtk::TextIter start, end;
    if (buffer_->get_selection_bounds(start, end)) return false;
    if (auto address = linkUnder(event->window, event->x, event->y)) Open(*address);
    return false;
}

bool AnswerText::onMotion(GdkEventMotion* event) {
    const bool over = linkUnder(event->window, event->x, event->y).has_value();
    if (over == pointerOverLink_) return false;
    pointerOverLink_ = over;
    if (auto window = view_.get_window(Gtk::TEXT_WINDOW_TEXT)) {
        window->set_cursor(Gdk::Cursor::create(view_.get_display(), over ? "pointer" : "text"));
    }
    return false;
}

void AnswerText::Open(const std::string& address) {
    if (!markdown::IsOpenableLink(address)) {
        util::PrintRed("Not opening a link that is not a web or mail address: " + address);
        return;
    }
    if (OpenLink) OpenLink(address);
}

}  // namespace ui
