/*
 * Turns a block of text into a column of follow-up suggestions, one per line. SetData splits the
 * text, rebuilds the labels and shows them. Each label sits in a focusable event box that passes
 * the label's text to ClickCallback on a click, Return or space. Hovering swaps a style class and
 * the pointer cursor. Create fetches the style provider and the cursors that the labels later use.
 */
#include "ui/chat_suggestions.hpp"

#include <iostream>

#include <atk/atk.h>

#include "ui/focus_mark.hpp"
#include "ui/gtk_helpers.hpp"
#include "ui/screen_reader.hpp"
#include "util/utf8.hpp"

namespace ui {

ChatSuggestions::ChatSuggestions() = default;

Gtk::Box& ChatSuggestions::Create() {
    cssProvider = GetCssProvider();
    if (auto display = Gdk::Display::get_default()) {
        handCursor = Gdk::Cursor::create(display, "pointer");
        defaultCursor = Gdk::Cursor::create(display, "default");
    }
    return box_;
}

// Splits on every '\n' and keeps empty pieces: "a\n\nb" gives "a", "", "b"; an empty text gives
// one empty line, and a trailing newline adds an empty last line.
std::vector<std::string> ChatSuggestions::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void ChatSuggestions::SetData(const std::string& text) {
    SyncLabels(SplitLines(text));
    Show();
}

// The old event boxes give up their labels and leave the box first. While a click callback is
// running (clickDepth_ above zero), the old widgets are moved to the retired lists, so the event
// box whose handler is still on the stack stays alive. Otherwise the widgets retired earlier are
// freed here.
void ChatSuggestions::SyncLabels(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < events_.size(); ++i) {
        events_[i]->remove();
        box_.remove(*events_[i]);
    }
    if (clickDepth_ > 0) {
        for (auto& label : labels_) retiredLabels_.push_back(std::move(label));
        for (auto& event : events_) retiredEvents_.push_back(std::move(event));
    } else {
        retiredLabels_.clear();
        retiredEvents_.clear();
    }
    labels_.clear();
    events_.clear();
    for (const auto& line : lines) addLabel(line);
}

void ChatSuggestions::addLabel(const std::string& line) {
    // A label given text that is not UTF-8 shows nothing; show the repaired text instead.
    auto label =
        std::make_unique<Gtk::Label>(util::IsValidUtf8(line) ? line : util::RepairUtf8(line));
    auto context = label->get_style_context();
    context->add_class("blue_label");
    if (cssProvider) context->add_provider(cssProvider, kCssPriority);
    label->set_halign(Gtk::ALIGN_START);
    label->set_margin_start(30);

    auto event = std::make_unique<Gtk::EventBox>();
    event->add(*label);
    // These raw pointers stay valid inside the handlers because the handlers are connected on the
    // event box itself, which lives in events_ or in the retired lists for as long as its label
    // does.
    Gtk::EventBox* eventPtr = event.get();
    Gtk::Label* labelPtr = label.get();
    event->signal_button_press_event().connect(
        [this, eventPtr](GdkEventButton* press) { return OnLabelClick(*eventPtr, press); });
    event->set_can_focus(true);
    event->signal_key_press_event().connect(
        [this, eventPtr](GdkEventKey* key) { return onLabelKey(*eventPtr, key); });
    MarkFocus(*event, *label);
    SetAccessibleName(*event, label->get_text());
    // With this role, assistive technologies present the suggestion as a button.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(event->gobj())), ATK_ROLE_PUSH_BUTTON);
    event->signal_enter_notify_event().connect([this, eventPtr, labelPtr](GdkEventCrossing*) {
        setHover(*eventPtr, *labelPtr, true);
        return false;
    });
    event->signal_leave_notify_event().connect([this, eventPtr, labelPtr](GdkEventCrossing*) {
        setHover(*eventPtr, *labelPtr, false);
        return false;
    });
    box_.pack_start(*event, false, false, 0);

    labels_.push_back(std::move(label));
    events_.push_back(std::move(event));
}

// Adding a class that is already present changes nothing, so re-adding the plain class on leave is
// harmless.
void ChatSuggestions::setHover(Gtk::EventBox& eventBox, Gtk::Label& label, bool hover) {
    auto context = label.get_style_context();
    if (hover) {
        context->add_class("blue_label_hover");
    } else {
        context->remove_class("blue_label_hover");
        context->add_class("blue_label");
    }
    if (auto window = eventBox.get_window()) window->set_cursor(hover ? handCursor : defaultCursor);
}

void ChatSuggestions::Show() {
    box_.show_all();
    for (auto& event : events_) event->show();
    for (auto& label : labels_) label->show();
}

bool ChatSuggestions::OnLabelClick(Gtk::EventBox& eventBox, GdkEventButton* /*event*/) {
    use(eventBox);
    return true;
}

bool ChatSuggestions::onLabelKey(Gtk::EventBox& eventBox, GdkEventKey* event) {
    // Only the keys below use the suggestion and are consumed. Any other key returns false, so GTK
    // passes it on and, for example, Tab still moves the focus.
    if (event == nullptr) return false;
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            use(eventBox);
            return true;
        default:
            return false;
    }
}

void ChatSuggestions::use(Gtk::EventBox& eventBox) {
    auto* label = dynamic_cast<Gtk::Label*>(eventBox.get_child());
    if (label == nullptr) return;
    const std::string text = label->get_text();
    std::cerr << text << std::flush;
    if (ClickCallback) {
        // The depth tells SyncLabels that widgets may still be in use, in case the callback calls
        // SetData on the very suggestion being used.
        ++clickDepth_;
        ClickCallback(text);
        --clickDepth_;
    }
}

// Empty lines do not count, so "a\n" announces "1 follow-up question". Nothing is announced when
// there are no suggestions.
void ChatSuggestions::AnnounceCount() {
    std::size_t count = 0;
    for (const auto& label : labels_) count += label->get_text().empty() ? 0 : 1;
    if (count == 0) return;
    Announce(box_,
             std::to_string(count) + (count == 1 ? " follow-up question" : " follow-up questions"));
}

}  // namespace ui
