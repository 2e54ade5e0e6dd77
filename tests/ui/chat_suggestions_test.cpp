/*
 * Exercises ui::ChatSuggestions, which shows text as one event box holding one label per line. The
 * fixture puts the widget returned by Create into a shown window. Tests call SetData, then read
 * the result back through ShownTexts or the labels()/events() lists, and drive hover and clicks by
 * synthesizing GDK crossing and button events with Deliver, sent directly to the event boxes. They
 * pin down splitting without trimming, full replacement on each SetData, the hover class and
 * cursor, the click callback with its stderr echo, and a callback that replaces the labels during
 * its own click.
 */
#include "ui/chat_suggestions.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/main_loop.hpp"

namespace {

using testing_support::PumpPending;

// Delivers a synthesized event to the widget as GDK would, on the widget's own window.
bool Deliver(Gtk::Widget& widget, GdkEventType type, guint button = 1) {
    GdkEvent* event = gdk_event_new(type);
    // The widget must already be realized, or get_window() has no GdkWindow to target; the tests
    // pump the loop after SetData for this reason.
    GdkWindow* window = widget.get_window()->gobj();
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    if (type == GDK_ENTER_NOTIFY || type == GDK_LEAVE_NOTIFY) {
        // gdk_event_free releases the event's window, so an extra reference is taken here to keep
        // the widget's window alive after the free.
        event->crossing.window = GDK_WINDOW(g_object_ref(window));
        event->crossing.send_event = TRUE;
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_NONLINEAR;
        event->crossing.time = GDK_CURRENT_TIME;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.button = button;
        event->button.time = GDK_CURRENT_TIME;
    }
    // The event is attributed to the default seat's pointer, since cursor and crossing handling
    // look up the event's device.
    gdk_event_set_device(event, pointer);
    // gtk_widget_event returns whether a handler consumed the event; the tests assert on this
    // value.
    const bool handled = gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
    return handled;
}

std::vector<std::string> ClassesOf(Gtk::Widget& widget) {
    std::vector<std::string> classes;
    for (const auto& name : widget.get_style_context()->list_classes()) {
        // rfind with position 0 is a prefix test, so only classes beginning with "blue_label" are
        // kept. Sorting makes the comparison independent of the order in which classes were added.
        if (name.raw().rfind("blue_label", 0) == 0) classes.push_back(name);
    }
    std::sort(classes.begin(), classes.end());
    return classes;
}

class ChatSuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.add(suggestions.Create());
        window.show_all();
        PumpPending();
    }

    // The label texts in the order in which the box holds them.
    std::vector<std::string> ShownTexts() {
        std::vector<std::string> texts;
        for (auto* child : suggestions.box().get_children()) {
            auto* event = dynamic_cast<Gtk::EventBox*>(child);
            // Every child of the box must be an event box wrapping a label; anything else fails
            // the test and is skipped.
            EXPECT_NE(event, nullptr);
            if (event == nullptr) continue;
            auto* label = dynamic_cast<Gtk::Label*>(event->get_child());
            EXPECT_NE(label, nullptr);
            if (label != nullptr) texts.push_back(label->get_text());
        }
        return texts;
    }

    Gtk::Window window;
    ui::ChatSuggestions suggestions;
};

TEST_F(ChatSuggestionsTest, OneIndentedBlueLabelPerLineWithNothingTrimmed) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Lines are split on '\n' only. A trailing newline yields a final empty label, an empty string
    // yields one empty label, and '\r', tabs and spaces stay as they are.
    const std::vector<Case> cases = {
        {"first\nsecond\nthird", {"first", "second", "third"}},
        {"one\ntwo\n", {"one", "two", ""}},
        {"", {""}},
        {"  padded \r\n\tx\n\nlast ", {"  padded \r", "\tx", "", "last "}},
    };
    for (const auto& c : cases) {
        suggestions.SetData(c.text);
        EXPECT_EQ(ShownTexts(), c.lines) << c.text;
        ASSERT_EQ(suggestions.labels().size(), c.lines.size());
        ASSERT_EQ(suggestions.events().size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            Gtk::Label& label = *suggestions.labels()[i];
            // The i-th event box must hold the i-th label, so the two lists stay index-aligned.
            EXPECT_EQ(suggestions.events()[i]->get_child(), &label);
            EXPECT_EQ(ClassesOf(label), std::vector<std::string>{"blue_label"});
            EXPECT_EQ(label.get_halign(), Gtk::ALIGN_START);
            EXPECT_EQ(label.get_margin_start(), 30);
            EXPECT_TRUE(label.get_visible());
            EXPECT_TRUE(suggestions.events()[i]->get_visible());
        }
    }
}

TEST_F(ChatSuggestionsTest, ASecondSetDataLeavesOnlyTheNewLabels) {
    suggestions.SetData("a\nb\nc\nd");
    suggestions.SetData("x\ny");
    // Four labels replaced by two must leave exactly two, proving the old children are removed
    // rather than appended to.
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(suggestions.labels().size(), 2u);
    suggestions.SetData("x\ny");
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ChatSuggestionsTest, HoverAddsTheClassAndTheHandPointerUntilLeave) {
    suggestions.SetData("hover me\nother");
    PumpPending();
    Gtk::EventBox& event = *suggestions.events()[0];
    Gtk::Label& label = *suggestions.labels()[0];
    auto display = Gdk::Display::get_default();
    auto hand = Gdk::Cursor::create(display, "pointer");
    auto arrow = Gdk::Cursor::create(display, "default");
    // If the two cursors were equal, the cursor checks below could not tell hover from leave.
    ASSERT_NE(hand, arrow);

    // Enter returns false, so the crossing still propagates to other handlers.
    EXPECT_FALSE(Deliver(event, GDK_ENTER_NOTIFY));  // not consumed
    EXPECT_EQ(ClassesOf(label), (std::vector<std::string>{"blue_label", "blue_label_hover"}));
    EXPECT_EQ(event.get_window()->get_cursor(), hand);
    // Hover affects only the label that was entered; its sibling keeps the single class.
    EXPECT_EQ(ClassesOf(*suggestions.labels()[1]), std::vector<std::string>{"blue_label"});

    EXPECT_FALSE(Deliver(event, GDK_LEAVE_NOTIFY));
    EXPECT_EQ(ClassesOf(label), std::vector<std::string>{"blue_label"});
    EXPECT_EQ(event.get_window()->get_cursor(), arrow);
}

TEST_F(ChatSuggestionsTest, EveryPressOfAnyButtonCallsBackWithTheLabelText) {
    std::vector<std::string> clicked;
    suggestions.ClickCallback = [&](const std::string& text) { clicked.push_back(text); };
    // The trailing newline creates a second, empty suggestion at index 1.
    suggestions.SetData("tell me more\n");
    PumpPending();

    testing::internal::CaptureStderr();
    // Presses with button 1 and button 3 both return true and both invoke the callback.
    EXPECT_TRUE(Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS, 1));
    EXPECT_TRUE(Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS, 3));
    EXPECT_TRUE(Deliver(*suggestions.events()[1], GDK_BUTTON_PRESS, 1));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(clicked, (std::vector<std::string>{"tell me more", "tell me more", ""}));
    // The text is echoed to stderr with no separator, and the empty second line adds nothing to
    // the output.
    EXPECT_EQ(printed, "tell me moretell me more");

    // A double click: two presses and the double-press event.
    clicked.clear();
    Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS);
    Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS);
    Deliver(*suggestions.events()[0], GDK_2BUTTON_PRESS);
    // Each of the three events counts as a click, so a double click calls back three times.
    EXPECT_EQ(clicked.size(), 3u);
}

TEST_F(ChatSuggestionsTest, AClickWithoutCallbackOnlyPrintsTheText) {
    suggestions.SetData("just print");
    PumpPending();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS));
    // With no callback set, a press is still consumed and still echoes the text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "just print");
}

// In the panel a click submits the query, and the answer may rewrite the very memory these
// labels show: the clicked label is replaced while its handler runs.
TEST_F(ChatSuggestionsTest, ACallbackMaySetNewDataWhileTheClickIsHandled) {
    // The callback replaces every label, including the one whose press is being handled.
    std::vector<std::string> clicked;
    suggestions.ClickCallback = [&](const std::string& text) {
        clicked.push_back(text);
        suggestions.SetData("fresh\nlines");
    };
    suggestions.SetData("old");
    PumpPending();
    EXPECT_TRUE(Deliver(*suggestions.events()[0], GDK_BUTTON_PRESS));
    EXPECT_EQ(clicked, std::vector<std::string>{"old"});
    // The press completes and the new lines are shown at once.
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"fresh", "lines"}));

    // Pumping lets any deferred cleanup of the replaced widgets run before data is set once more.
    PumpPending();
    suggestions.SetData("again");
    EXPECT_EQ(ShownTexts(), std::vector<std::string>{"again"});
}

}  // namespace
