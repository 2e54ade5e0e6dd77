/*
 * Tests ChatList and ChatItem. ChatList turns a vector of ogpt::Chat into items; each item is a
 * box holding a frame holding a text view, packed top to bottom in itemBox, inside viewPort,
 * inside scroller, inside mainBox. UpdateChat reuses items by position, appends new ones and drops
 * the surplus. It writes only the texts that differ, as one insertion at the end when the new text
 * extends the old. It styles an item as the user's only for the exact sender "user". Resize, Hide,
 * Show, Clear and RemoveChatItem are checked on the same tree.
 */
#include "ui/chat_list.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat_test_support.hpp"
#include "support/main_loop.hpp"

namespace {

using chat_test::MakeChat;
using chat_test::TextOf;
using testing_support::PumpPending;

// Items styled as the user's are recognized by the "green_bg" class on their text view.
bool IsGreen(ui::ChatItem& item) {
    return item.textView().get_style_context()->has_class("green_bg");
}

// Each test starts from a list shown in a 400 by 300 window, with mainBox cached once the list is
// shown.
class ChatListTest : public chat_test::ChatListWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ShowList(400, 300));
        mainBox = &list.mainBox();
        PumpPending();
    }

    // itemBox holds one box per item, so its children show what is really packed, apart from the
    // list's own count.
    std::vector<Gtk::Widget*> PackedItemBoxes() { return list.itemBox().get_children(); }

    // The boxes of the items, as the list's inner box holds them, top to bottom.
    void ExpectBoxesInOrder() {
        auto boxes = PackedItemBoxes();
        // The count is checked first so that Item(i) stays in range for every i below.
        ASSERT_EQ(boxes.size(), list.ItemCount());
        for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i], &list.Item(i).box());
    }

    Gtk::Box* mainBox = nullptr;
};

TEST_F(ChatListTest, BuildsItsTreeAndPacksTheScrollerOnTheFirstNonEmptyUpdate) {
    EXPECT_EQ(mainBox->get_valign(), Gtk::ALIGN_END);
    EXPECT_EQ(list.scroller().get_child(), &list.viewPort());
    EXPECT_EQ(list.viewPort().get_child(), &list.itemBox());
    EXPECT_TRUE(list.viewPort().get_style_context()->has_class("chat_win_bg"));
    EXPECT_EQ(list.viewPort().get_margin_start(), 20);
    EXPECT_EQ(list.viewPort().get_margin_end(), 20);

    // An empty update packs nothing, not even the scroller.
    list.UpdateChat({});
    EXPECT_TRUE(mainBox->get_children().empty());
    EXPECT_EQ(list.ItemCount(), 0u);

    list.UpdateChat({MakeChat("user", "hello")});
    // Two non-empty updates still leave a single child: the scroller is packed once, not again on
    // each update.
    list.UpdateChat({MakeChat("user", "hello"), MakeChat("chatbot", "hi")});
    ASSERT_EQ(mainBox->get_children().size(), 1u);
    EXPECT_EQ(mainBox->get_children()[0], &list.scroller());
    EXPECT_TRUE(list.scroller().get_visible());
    EXPECT_TRUE(list.viewPort().get_visible());
    EXPECT_EQ(list.ItemCount(), 2u);
    EXPECT_TRUE(list.Item(1).box().get_visible());
    EXPECT_TRUE(list.Item(1).textView().get_visible());
}

TEST_F(ChatListTest, GrowingFromThreeToFiveReusesTheFirstThreeAndAppendsTwo) {
    list.UpdateChat({MakeChat("user", "q1"), MakeChat("chatbot", "a1"), MakeChat("user", "q2")});
    std::vector<ui::ChatItem*> before;
    // Addresses are kept so that reuse is checked by identity, not by text.
    for (std::size_t i = 0; i < 3; ++i) before.push_back(&list.Item(i));

    // Every text changes case, so each reused item must also be rewritten.
    list.UpdateChat({MakeChat("user", "Q1"), MakeChat("chatbot", "A1"), MakeChat("user", "Q2"),
                     MakeChat("chatbot", "A2"), MakeChat("user", "Q3")});
    ASSERT_EQ(list.ItemCount(), 5u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(&list.Item(i), before[i]) << i;
    const std::vector<std::string> texts = {"Q1", "A1", "Q2", "A2", "Q3"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(TextOf(list.Item(i)), texts[i]) << i;
    ExpectBoxesInOrder();
}

TEST_F(ChatListTest, LoremIpsumAlternatesAndAShorterUpdateKeepsEarlierStyles) {
    list.AddLoremIpsum();
    ASSERT_EQ(list.ItemCount(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        auto& item = list.Item(i);
        EXPECT_EQ(TextOf(item), ui::kLoremIpsum);
        // Odd indexes are the user's: items 1, 3, 5, 7 and 9 are green with start margin 30 and
        // end margin 0; the even ones get end margin 30 only.
        const bool user = i % 2 == 1;
        EXPECT_EQ(IsGreen(item), user) << i;
        EXPECT_EQ(item.box().get_margin_start(), user ? 30 : 0) << i;
        EXPECT_EQ(item.box().get_margin_end(), user ? 0 : 30) << i;
    }
    EXPECT_EQ(std::string(ui::kLoremIpsum).size(), 123u);

    ui::ChatItem* first = &list.Item(0);
    ui::ChatItem* second = &list.Item(1);
    // Item 0 showed an agent chat and now shows a user's; item 1 the reverse. Both are reused
    // rather than rebuilt.
    list.UpdateChat({MakeChat("user", "my question"), MakeChat("chatbot", "the answer")});
    ASSERT_EQ(list.ItemCount(), 2u);
    ExpectBoxesInOrder();
    EXPECT_EQ(&list.Item(0), first);
    EXPECT_EQ(&list.Item(1), second);
    EXPECT_EQ(TextOf(*first), "my question");
    EXPECT_EQ(TextOf(*second), "the answer");

    // Item 0 showed an "agent" chat: it gains the user's look and keeps its end margin.
    EXPECT_TRUE(IsGreen(*first));
    EXPECT_EQ(first->box().get_margin_start(), 30);
    EXPECT_EQ(first->box().get_margin_end(), 30);
    // Item 1 showed a user's chat: it keeps the green class and start margin.
    EXPECT_TRUE(IsGreen(*second));
    EXPECT_EQ(second->box().get_margin_start(), 30);
    EXPECT_EQ(second->box().get_margin_end(), 30);
}

TEST_F(ChatListTest, OnlyTheExactSenderUserIsStyledAsTheUser) {
    // Case variants, a trailing blank and the empty name all get the agent's look: the comparison
    // is exact and case sensitive.
    const std::vector<std::string> senders = {"User", "user ", "USER", "chatbot", "system", ""};
    std::vector<ogpt::Chat> chats;
    for (const auto& from : senders) chats.push_back(MakeChat(from, "text of " + from));
    list.UpdateChat(chats);
    for (std::size_t i = 0; i < senders.size(); ++i) {
        EXPECT_FALSE(IsGreen(list.Item(i))) << "'" << senders[i] << "'";
        EXPECT_EQ(list.Item(i).box().get_margin_start(), 0) << "'" << senders[i] << "'";
        EXPECT_EQ(list.Item(i).box().get_margin_end(), 30) << "'" << senders[i] << "'";
    }
}

TEST_F(ChatListTest, ListItemsAreReadOnly) {
    // Items made by the list are not editable, unlike a bare ChatItem (see
    // BuildsAFramedWrappedBubble).
    list.UpdateChat({MakeChat("user", "q"), MakeChat("chatbot", "a")});
    for (std::size_t i = 0; i < list.ItemCount(); ++i) {
        EXPECT_FALSE(list.Item(i).textView().get_editable()) << i;
    }
}

TEST_F(ChatListTest, AGrowingAnswerKeepsItsItemAndTheViewFollowsTheEnd) {
    std::vector<ogpt::Chat> chats;
    // Twelve long items overflow the 300-high view, so the scroller has room to move.
    for (int i = 0; i < 12; ++i)
        chats.push_back(MakeChat(i % 2 ? "chatbot" : "user", ui::kLoremIpsum));
    chats.push_back(MakeChat("chatbot", "A"));
    list.UpdateChat(chats);
    list.Resize(-1, 300);
    auto adjustment = list.scroller().get_vadjustment();
    // Waits until the content is more than 100 pixels taller than the page, so that scrolling to
    // the end is measurably away from 0.
    ASSERT_TRUE(testing_support::PumpUntil([&] {
        return adjustment->get_upper() > adjustment->get_page_size() + 100;
    })) << adjustment->get_upper()
        << " " << adjustment->get_page_size();
    ui::ChatItem* answer = &list.Item(12);

    for (const char* grown : {"An", "Answ", "Answer."}) {
        // Scrolling back to the top before each growth means a value above 0 can only come from
        // the update.
        adjustment->set_value(0);
        chats.back().UserText = grown;
        list.UpdateChat(chats);
        ASSERT_EQ(list.ItemCount(), 13u);
        EXPECT_EQ(&list.Item(12), answer);
        EXPECT_EQ(TextOf(*answer), grown);
        EXPECT_GT(adjustment->get_value(), 0);
        // Upper minus page size is the largest scroll value, so equality means the view shows the
        // end.
        EXPECT_DOUBLE_EQ(adjustment->get_value(),
                         adjustment->get_upper() - adjustment->get_page_size());
        // Lets the layout settle before the next growth.
        PumpPending();
    }
}

// Streaming refreshes the whole list for every piece of an answer: the chats that did not
// change must not be written again nor restyled.
TEST_F(ChatListTest, AnUpdateLeavesUnchangedItemsUntouched) {
    std::vector<ogpt::Chat> chats = {MakeChat("user", "question"), MakeChat("chatbot", "answer"),
                                     MakeChat("chatbot", "grow")};
    list.UpdateChat(chats);
    PumpPending();

    // Items 0 and 1 do not change below, so any signal from them would be a needless write or
    // restyle.
    int textChanges = 0;
    int styleChanges = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        list.Item(i).textView().get_buffer()->signal_changed().connect([&] { ++textChanges; });
        list.Item(i).textView().signal_style_updated().connect([&] { ++styleChanges; });
    }
    int grownChanges = 0;
    list.Item(2).textView().get_buffer()->signal_changed().connect([&] { ++grownChanges; });

    chats[2].UserText = "growing";
    list.UpdateChat(chats);
    PumpPending();
    EXPECT_EQ(textChanges, 0);
    EXPECT_EQ(styleChanges, 0);
    // Only that the growing item was written is checked, not how many change signals that took.
    EXPECT_GT(grownChanges, 0);
    EXPECT_EQ(TextOf(list.Item(2)), "growing");

    // A text changed behind the list's back is put right by the next update.
    list.Item(0).textView().get_buffer()->set_text("edited");
    // The chats are the same as in the last update, so restoring "question" shows the list checks
    // what the buffer holds, not only which chats changed.
    list.UpdateChat(chats);
    EXPECT_EQ(TextOf(list.Item(0)), "question");
}

// What GTK lays out and announces follows what the buffer is told: a text that extends the
// shown one must reach it as one insertion at the end and no deletion.
TEST_F(ChatListTest, AnExtendedTextIsAppendedAndAnyOtherChangeIsSetWhole) {
    std::vector<ogpt::Chat> chats = {MakeChat("user", "q"), MakeChat("chatbot", "Hel"),
                                     MakeChat("chatbot", "last")};
    list.UpdateChat(chats);
    // Per item: how many erasures it saw, every inserted text joined together, and whether every
    // insertion landed at the buffer's end.
    struct Edits {
        int erased = 0;
        std::string inserted;
        bool atEnd = true;
    };
    std::vector<Edits> edits(3);
    for (std::size_t i = 0; i < 3; ++i) {
        auto buffer = list.Item(i).textView().get_buffer();
        // Connected before the default handler, so the iterators still describe the buffer as it
        // was before the change.
        buffer->signal_erase().connect(
            [&edits, i](const Gtk::TextIter&, const Gtk::TextIter&) { ++edits[i].erased; }, false);
        buffer->signal_insert().connect(
            [&edits, i, raw = buffer.get()](const Gtk::TextIter& at, const Glib::ustring& text,
                                            int) {
                edits[i].inserted += text.raw();
                // Before the default handler runs, an insertion at end() is an append: "Hel" to
                // "Hello" inserts "lo" at offset 3, which is end().
                edits[i].atEnd = edits[i].atEnd && at == raw->end();
            },
            false);
    }
    // position is the item changed, text its new chat text, appended whether one insertion without
    // erasure is expected, and newEnd the text that insertion must carry.
    struct Step {
        std::size_t position;
        std::string text;
        bool appended;  // else set whole
        std::string newEnd;
    };
    // For example, "last piece, wörld" to "last" is shorter, so it is one erasure and then "last"
    // inserted whole. "" to "again" extends the empty text, so all of "again" is appended.
    const Step steps[] = {
        {2, "last piece", true, " piece"},
        {2, "last piece, wör", true, ", wör"},   // pieces of several bytes a character
        {1, "Hello", true, "lo"},                // an item before the last grows
        {2, "last piece, wörld", true, "ld"},    // and the last one still appends after it
        {2, "last", false, "last"},              // shorter
        {2, "Last piece", false, "Last piece"},  // same length first, then differs
        {1, "", false, ""},
        {1, "again", true, "again"},  // from empty, everything is the new end
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        // Cleared each step so that the counts cover one update only.
        edits.assign(3, Edits{});
        chats[step.position].UserText = step.text;
        list.UpdateChat(chats);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(TextOf(list.Item(i)), chats[i].UserText);
        const Edits& seen = edits[step.position];
        // A text that is set whole is one erasure; for the empty text that erasure is the whole
        // change and nothing is inserted.
        EXPECT_EQ(seen.erased, step.appended ? 0 : 1);
        EXPECT_EQ(seen.inserted, step.newEnd);
        if (step.appended) {
            EXPECT_TRUE(seen.atEnd);
        }
        // Whichever of items 1 and 2 was not changed must see no edit at all.
        const std::size_t other = step.position == 1 ? 2 : 1;
        EXPECT_EQ(edits[other].erased, 0);
        EXPECT_EQ(edits[other].inserted, "");
    }
}

TEST_F(ChatListTest, ClearThenUpdateShowsEachChatOnce) {
    list.AddLoremIpsum();
    list.Clear();
    EXPECT_EQ(list.ItemCount(), 0u);
    // Clear empties the packed boxes as well as the count, so the update below starts from
    // nothing.
    EXPECT_TRUE(PackedItemBoxes().empty());

    list.UpdateChat({MakeChat("user", "one"), MakeChat("chatbot", "two"), MakeChat("user", "3")});
    ASSERT_EQ(list.ItemCount(), 3u);
    ExpectBoxesInOrder();
    EXPECT_EQ(TextOf(list.Item(0)), "one");
    EXPECT_EQ(TextOf(list.Item(1)), "two");
    EXPECT_EQ(TextOf(list.Item(2)), "3");
}

TEST_F(ChatListTest, RemoveChatItemKeepsTheOrderOfTheRest) {
    list.UpdateChat({MakeChat("user", "a"), MakeChat("chatbot", "b"), MakeChat("user", "c")});
    // Removing the middle item moves "c" up to index 1.
    list.RemoveChatItem(1);
    ASSERT_EQ(list.ItemCount(), 2u);
    ExpectBoxesInOrder();
    EXPECT_EQ(TextOf(list.Item(0)), "a");
    EXPECT_EQ(TextOf(list.Item(1)), "c");

    list.RemoveChatItem(2);  // outside the list: nothing happens
    EXPECT_EQ(list.ItemCount(), 2u);

    // Item 1 now shows "c": an update that wants "b" there must write it.
    list.UpdateChat({MakeChat("user", "a"), MakeChat("chatbot", "b")});
    EXPECT_EQ(TextOf(list.Item(1)), "b");
}

TEST_F(ChatListTest, ResizeTreatsEveryNegativeWidthAsNoMaximum) {
    struct Case {
        int width;
        int expected;
    };
    // These cases show the maximum content width is the width less 60: 500 gives 440 and 60 gives
    // 0. A result below zero becomes -1, no maximum, as for 30, -1 and -200. The 500 between them
    // shows a -1 does not stick.
    for (const Case& c : {Case{500, 440}, Case{-1, -1}, Case{500, 440}, Case{30, -1},
                          Case{500, 440}, Case{-200, -1}, Case{60, 0}}) {
        list.Resize(c.width, 123);
        EXPECT_EQ(list.scroller().get_max_content_width(), c.expected) << c.width;
        // Natural height is propagated after every call, whatever the width.
        EXPECT_TRUE(list.scroller().get_propagate_natural_height());
    }
}

// Hide and Show reach the scroller and each item's box and text view, not only the top of the
// tree.
TEST_F(ChatListTest, HideAndShowReachEveryItem) {
    list.UpdateChat({MakeChat("user", "a"), MakeChat("chatbot", "b")});
    list.Hide();
    EXPECT_FALSE(list.scroller().get_visible());
    EXPECT_FALSE(list.Item(1).box().get_visible());
    EXPECT_FALSE(list.Item(1).textView().get_visible());
    list.Show();
    EXPECT_TRUE(list.scroller().get_visible());
    EXPECT_TRUE(list.Item(1).box().get_visible());
    EXPECT_TRUE(list.Item(1).textView().get_visible());
}

TEST(ChatItemTest, BuildsAFramedWrappedBubble) {
    ogpt::Chat chat = MakeChat("chatbot", "bubble text");
    // An item built straight from a chat holds only a frame, the frame only the text view, with
    // word-or-character wrap, border 1 and all margins 10.
    ui::ChatItem item(&chat);
    auto children = item.box().get_children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], &item.frame());
    EXPECT_EQ(item.frame().get_child(), &item.textView());
    EXPECT_EQ(item.textView().get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    EXPECT_EQ(item.textView().get_border_width(), 1u);
    for (int margin : {item.textView().get_left_margin(), item.textView().get_right_margin(),
                       item.textView().get_top_margin(), item.textView().get_bottom_margin(),
                       item.frame().get_margin_start(), item.frame().get_margin_end(),
                       item.frame().get_margin_top(), item.frame().get_margin_bottom()}) {
        EXPECT_EQ(margin, 10);
    }
    EXPECT_EQ(TextOf(item), "bubble text");
    EXPECT_TRUE(item.textView().get_editable());

    // Without a chat the item is empty and its frame takes wider side margins, 20, and top margin
    // 10.
    ui::ChatItem entry(nullptr);
    EXPECT_EQ(TextOf(entry), "");
    EXPECT_EQ(entry.frame().get_margin_start(), 20);
    EXPECT_EQ(entry.frame().get_margin_end(), 20);
    EXPECT_EQ(entry.frame().get_margin_top(), 10);
}

TEST(ChatItemTest, TextThatIsNotUtf8IsShownRepaired) {
    ui::ChatItem item(nullptr);
    // SetText reports false for text that is not valid UTF-8, and the byte 0xE9 is shown as the
    // Unicode replacement character instead.
    EXPECT_FALSE(item.SetText(std::string("caf\xe9 ok")));
    EXPECT_EQ(TextOf(item), "caf\xef\xbf\xbd ok");
}

TEST(ChatItemTest, SetCssClassKeepsOneCopyAndIgnoresAnEmptyName) {
    ui::ChatItem item(nullptr);
    auto provider = Gtk::CssProvider::create();
    auto context = item.textView().get_style_context();
    const auto classesBefore = context->list_classes();

    // An empty name leaves the class list exactly as it was.
    item.SetCssClass("", provider);
    EXPECT_EQ(context->list_classes(), classesBefore);

    item.SetCssClass("green_bg", provider);
    // Adding the same class twice leaves one copy of it.
    item.SetCssClass("green_bg", provider);
    auto classes = context->list_classes();
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "green_bg"), 1);

    // The provider is attached: a rule in it reaches the text view.
    ASSERT_TRUE(provider->load_from_data("textview.green_bg { color: rgb(1, 2, 3); }"));
    Gdk::RGBA color = context->get_color(context->get_state());
    // rgb(1, 2, 3) in 16-bit channels is each 8-bit value times 257: 257, 514 and 771.
    EXPECT_EQ(color.get_red_u(), 257u);
    EXPECT_EQ(color.get_green_u(), 514u);
    EXPECT_EQ(color.get_blue_u(), 771u);
}

}  // namespace
