// Answers drawn from Markdown in the chat list: tags in the buffer, the marks gone, a streamed
// answer ending as if formatted at once, copying, and links from the pointer and the keyboard.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "chat_test_support.hpp"
#include "form_test_support.hpp"
#include "markdown/markdown_format.hpp"
#include "support/main_loop.hpp"
#include "ui/chat_list.hpp"

namespace {

using chat_test::MakeChat;
using chat_test::TextOf;
using testing_support::PumpPending;
using testing_support::PumpUntil;

// The buffer as stretches between tag changes: each stretch's text and the names of its tags
// (a link's own tag by its address).
using Stretch = std::pair<std::string, std::string>;
std::vector<Stretch> Stretches(ui::ChatItem& item) {
    auto buffer = item.textView().get_buffer();
    std::vector<Stretch> stretches;
    Gtk::TextIter at = buffer->begin();
    while (!at.is_end()) {
        Gtk::TextIter next = at;
        next.forward_to_tag_toggle(Glib::RefPtr<Gtk::TextTag>());
        std::vector<std::string> sorted;
        for (const auto& tag : at.get_tags()) {
            Glib::ustring name = tag->property_name();
            sorted.push_back(name.empty() ? "<" + item.answer()->LinkAt(at).value_or("?") + ">"
                                          : std::string(name));
        }
        std::sort(sorted.begin(), sorted.end());
        std::string names;
        for (const auto& name : sorted) names += name + " ";
        stretches.emplace_back(buffer->get_text(at, next, true), names);
        at = next;
    }
    return stretches;
}

class AnswerTextTest : public chat_test::ChatListWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ShowList(500, 400));
        PumpPending();
    }

    ui::ChatItem& Show(const std::vector<ogpt::Chat>& chats, std::size_t item) {
        list.UpdateChat(chats);
        PumpUntil([&] {
            return !list.Item(item).answer() || !list.Item(item).answer()->FinishingPending();
        });
        return list.Item(item);
    }
};

TEST_F(AnswerTextTest, AnswersAreDrawnFormattedAndTheUsersOwnMessagesAsTyped) {
    const std::string raw =
        "# Title\n\nSome **bold** and `code`.\n\n- [docs](https://d.example/)\n";
    std::vector<ogpt::Chat> chats = {MakeChat("user", "**not** `formatted`", true),
                                     MakeChat("chatbot", raw, true)};
    ui::ChatItem& answer = Show(chats, 1);
    EXPECT_EQ(TextOf(list.Item(0)), "**not** `formatted`");
    EXPECT_EQ(list.Item(0).answer(), nullptr);
    EXPECT_EQ(TextOf(answer), "Title\n\nSome bold and code.\n\n\u2022 docs");
    EXPECT_EQ(Stretches(answer),
              (std::vector<Stretch>{{"Title", "md-h1 "},
                                    {"\n\nSome ", ""},
                                    {"bold", "md-strong "},
                                    {" and ", ""},
                                    {"code", "md-code "},
                                    {".\n\n", ""},
                                    {"\u2022 ", "md-indent-1 "},
                                    {"docs", "<https://d.example/> md-indent-1 md-link "}}));
    // The list only reads the chats: the records keep the text as received.
    EXPECT_EQ(chats[1].UserText, raw);
    // The same text again changes nothing in the buffer.
    auto buffer = answer.textView().get_buffer();
    bool changed = false;
    auto watch = buffer->signal_changed().connect([&] { changed = true; });
    list.UpdateChat(chats);
    EXPECT_FALSE(changed);
    watch.disconnect();

    // Growth with many styled runs is one insertion, which the accessibility bridge announces
    // as one change, with the styles on top.
    int insertions = 0;
    auto count = buffer->signal_insert().connect(
        [&](const Gtk::TextIter&, const Glib::ustring&, int) { ++insertions; }, false);
    chats[1].UserText = raw + "- **a** `b`\n- *c* d\n";
    list.UpdateChat(chats);
    count.disconnect();
    EXPECT_EQ(insertions, 1);
    const auto grown = Stretches(answer);
    ASSERT_GE(grown.size(), 5u);
    EXPECT_EQ(std::vector<Stretch>(grown.end() - 5, grown.end()),
              (std::vector<Stretch>{{"b", "md-code md-indent-1 "},
                                    {"\n", ""},
                                    {"\u2022 ", "md-indent-1 "},
                                    {"c", "md-emphasis md-indent-1 "},
                                    {" d", "md-indent-1 "}}));
}

TEST_F(AnswerTextTest, AStreamedAnswerCutInsideMarksEndsAsTheWholeTextAtOnce) {
    // The reference at the end changes an earlier line only the whole text can decide.
    const std::string whole =
        "## Steps\n\n1. **Open** the *file*\n2. Run `make`\n   - [ref] twice\n\n"
        "```sh\necho \"**no**\"\n```\n\n> done ***now***\n\n[ref]: https://r.example/\n";
    std::vector<ogpt::Chat> chats = {MakeChat("user", "q", true), MakeChat("chatbot", "", false)};
    for (std::size_t cut = 3; cut < whole.size(); cut += 3) {
        chats[1].UserText = whole.substr(0, cut);
        list.UpdateChat(chats);
    }
    chats[1].UserText = whole;
    ui::ChatItem& streamed = Show(chats, 1);
    // The end arrives with the last piece's text once more, as the service sends it.
    chats[1].IsEnd = true;
    list.UpdateChat(chats);
    ASSERT_TRUE(PumpUntil([&] { return !streamed.answer()->FinishingPending(); }));

    ui::ChatList fresh;
    fresh.Create();
    fresh.UpdateChat({MakeChat("chatbot", whole, true)});
    PumpUntil([&] { return !fresh.Item(0).answer()->FinishingPending(); });
    EXPECT_EQ(TextOf(streamed), markdown::Format(whole).text);
    EXPECT_EQ(Stretches(streamed), Stretches(fresh.Item(0)));
    EXPECT_EQ(Stretches(streamed).back(),
              Stretch("now", "md-emphasis md-indent-1 md-quote md-strong "));
}

TEST_F(AnswerTextTest, ALongAnswerArrivingWholeIsFormattedInSlicesAfterTheUpdate) {
    std::string whole;
    for (int i = 0; whole.size() < 200 * 1024; ++i)
        whole += "### Part " + std::to_string(i) + "\n\nSome *text* with `code`.\n\n";
    list.UpdateChat({MakeChat("chatbot", whole, true)});
    ui::ChatItem& answer = list.Item(0);
    // The update itself formats nothing of it; the slices that follow do all of it.
    EXPECT_TRUE(answer.answer()->FinishingPending());
    EXPECT_TRUE(TextOf(answer).empty());
    // Generous: under the sanitizers' slow unwinder every allocation of the slices is costly.
    ASSERT_TRUE(
        PumpUntil([&] { return !answer.answer()->FinishingPending(); }, std::chrono::seconds(90)));
    EXPECT_TRUE(TextOf(answer) == markdown::Format(whole).text);
    EXPECT_TRUE(answer.answer()->Source() == whole);
}

// A long paragraph is drawn in stretches under an alternating tag; a streamed one must get the
// same stretches as the whole at once, each ending after a blank, also when the final pass
// rewrites it from near its start (a reference defined only at the end).
TEST_F(AnswerTextTest, ALongParagraphStreamedIsDrawnInTheSameStretchesAsAtOnce) {
    std::string whole = "See [ref] ";
    for (int i = 0; whole.size() < 5 * ui::AnswerText::kStretchChars; ++i)
        whole += i % 50 == 49 ? "*ém* \u00e9t\u00e9.\n" : "word" + std::to_string(i % 7) + " ";
    whole += "\n\n[ref]: https://r.example/\n";
    std::vector<ogpt::Chat> chats = {MakeChat("user", "q", true), MakeChat("chatbot", "", false)};
    for (std::size_t cut = 0; cut < whole.size(); cut += 997) {
        while ((static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
        chats[1].UserText = whole.substr(0, cut);
        list.UpdateChat(chats);
    }
    chats[1].UserText = whole;
    chats[1].IsEnd = true;
    ui::ChatItem& streamed = Show(chats, 1);

    ui::ChatList fresh;
    fresh.Create();
    fresh.UpdateChat({MakeChat("chatbot", whole, true)});
    PumpUntil([&] { return !fresh.Item(0).answer()->FinishingPending(); });
    EXPECT_TRUE(TextOf(streamed) == markdown::Format(whole).text);
    const auto stretches = Stretches(streamed);
    EXPECT_TRUE(stretches == Stretches(fresh.Item(0)));

    std::size_t tagged = 0;
    for (std::size_t i = 0; i + 1 < stretches.size(); ++i) {
        const bool in = stretches[i].second.find("md-stretch") != std::string::npos;
        const bool next = stretches[i + 1].second.find("md-stretch") != std::string::npos;
        if (in) tagged += Glib::ustring(stretches[i].first).size();
        if (in != next) {
            const char last = stretches[i].first.back();
            EXPECT_TRUE(last == ' ' || last == '\n') << "stretch " << i << " ends inside a word";
        }
    }
    // Every other stretch of at least kStretchChars characters carries the tag.
    EXPECT_GE(tagged, 2 * ui::AnswerText::kStretchChars);
}
TEST_F(AnswerTextTest, CopyingGivesTheFormattedText) {
    ui::ChatItem& answer = Show({MakeChat("chatbot", "**Hi** *there*\n\n- `one`\n- two", true)}, 0);
    auto buffer = answer.textView().get_buffer();
    buffer->select_range(buffer->begin(), buffer->end());
    auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    clipboard->set_text("before");
    g_signal_emit_by_name(answer.textView().gobj(), "copy-clipboard");
    EXPECT_EQ(clipboard->wait_for_text(), "Hi there\n\n\u2022 one\n\u2022 two");
}

TEST_F(AnswerTextTest, LinksOpenOnClickOrFromTheKeyboardAndOnlyWebAndMailOnes) {
    ui::ChatItem& answer =
        Show({MakeChat("chatbot",
                       "See [one](https://one.example/) or [bad](javascript:alert(1)),\n"
                       "then <mailto:me@x.example>.",
                       true)},
             0);
    std::vector<std::string> opened;
    answer.answer()->OpenLink = [&](const std::string& address) { opened.push_back(address); };
    auto buffer = answer.textView().get_buffer();
    const auto description = [&] {
        return std::string(answer.textView().get_accessible()->get_description());
    };
    const auto selected = [&] {
        Gtk::TextIter start, end;
        buffer->get_selection_bounds(start, end);
        return std::string(buffer->get_text(start, end, true));
    };

    answer.textView().grab_focus();
    PumpPending();
    form_test::PressKey(window, GDK_KEY_Tab);
    EXPECT_EQ(selected(), "one");
    EXPECT_EQ(description(), "https://one.example/");
    form_test::PressKey(window, GDK_KEY_Return);
    form_test::PressKey(window, GDK_KEY_Tab);
    EXPECT_EQ(selected(), "bad");
    form_test::PressKey(window, GDK_KEY_Return);  // refused: not a web or mail address
    form_test::PressKey(window, GDK_KEY_Tab);
    EXPECT_EQ(description(), "mailto:me@x.example");
    form_test::PressKey(window, GDK_KEY_space);
    form_test::PressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(selected(), "bad");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://one.example/", "mailto:me@x.example"}));

    // A click on a link opens it; a click on plain text does not.
    opened.clear();
    buffer->place_cursor(buffer->begin());
    const auto click = [&](int charOffset) {
        Gdk::Rectangle place;
        answer.textView().get_iter_location(buffer->get_iter_at_offset(charOffset), place);
        int x = 0, y = 0;
        answer.textView().buffer_to_window_coords(Gtk::TEXT_WINDOW_TEXT, place.get_x() + 2,
                                                  place.get_y() + place.get_height() / 2, x, y);
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(
                g_object_ref(answer.textView().get_window(Gtk::TEXT_WINDOW_TEXT)->gobj()));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.button = 1;
            event->button.x = x;
            event->button.y = y;
            GdkSeat* seat =
                gdk_display_get_default_seat(gdk_window_get_display(event->button.window));
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_widget_event(GTK_WIDGET(answer.textView().gobj()), event);
            gdk_event_free(event);
        }
    };
    click(5);  // "one"
    click(1);  // "ee"
    EXPECT_EQ(opened, (std::vector<std::string>{"https://one.example/"}));
}

}  // namespace
