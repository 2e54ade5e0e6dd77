// The form with the keyboard and a screen reader: names, Tab order, suggestions used by key,
// focus after sending, the form's state while answers stream, and announcements.
#include <gtest/gtest.h>

#include <atk/atk.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtkmm.h>

#include "form_test_support.hpp"
#include "support/main_loop.hpp"
#include "ui/chat_entry.hpp"
#include "ui/chat_list.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_single.hpp"
#include "ui/screen_reader.hpp"
#include "ui/status_bar.hpp"

namespace {

using namespace std::chrono_literals;
using form_test::ComboOf;
using form_test::FakeService;
using form_test::LoadFixtureAgent;
using form_test::PressKey;
using form_test::SuggestionsOf;
using form_test::TextViewOf;
using testing_support::PumpFor;
using testing_support::PumpPending;
using testing_support::PumpUntil;

// Returns the name a screen reader would read, or "" when ATK has none, so tests compare with a
// plain string.
std::string NameOf(Gtk::Widget& widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
    return name == nullptr ? "" : name;
}

// Records the announcements made on one widget's accessible.
class Announcements {
public:
    // Holds its own reference on the accessible for as long as it records, and passes texts as the
    // handler's data; copying is deleted so that address stays valid.
    explicit Announcements(Gtk::Widget& widget)
        : accessible_(G_OBJECT(g_object_ref(gtk_widget_get_accessible(widget.gobj())))) {
        handler_ =
            g_signal_connect(accessible_, "announcement", G_CALLBACK(&Announcements::On), &texts);
    }
    // Disconnects before dropping the reference, so On can never run with a pointer to a destroyed
    // texts.
    ~Announcements() {
        g_signal_handler_disconnect(accessible_, handler_);
        g_object_unref(accessible_);
    }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    std::vector<std::string> texts;

private:
    // Matches the announcement signal's arguments, ignores the accessible and appends each text in
    // arrival order.
    static void On(AtkObject*, const char* text, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(text);
    }
    GObject* accessible_;
    gulong handler_ = 0;
};

TEST(AnnouncementTextTest, FirstSentenceOrFirstTwoHundredCharacters) {
    const std::string longRun(250, 'a');
    // Built by a lambda so the 500-byte string can be a const set up in one expression.
    const std::string longUmlauts = [] {
        std::string text;
        for (int i = 0; i < 250; ++i) text += "\xC3\xA4";  // "ä", two bytes each
        return text;
    }();
    // Blanks before "Really?" are dropped. The dot in "1.5" has no space after it, so it ends no
    // sentence. A newline ends the heading, and text with no stop comes back whole. 250 'a's are
    // cut to 200. 250 two-byte letters (500 bytes) give 400 bytes, so the limit counts characters,
    // not bytes.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Owls hunt at night. They see well.", "Owls hunt at night."},
        {"  Really? Yes!", "Really?"},
        {"Version 1.5 is out. More later", "Version 1.5 is out."},
        {"# A heading\n\nThe body.", "# A heading"},
        {"No stop at all", "No stop at all"},
        {longRun + ". Next.", std::string(200, 'a')},
        {longUmlauts, longUmlauts.substr(0, 400)},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Streams the input on failure so the failing case can be told apart.
        EXPECT_EQ(ui::AnnouncementOf(c.text), c.expected) << c.text;
    }
}

// Every push is a change that a screen reader may speak: the same text again is none.
TEST(StatusSectionTest, ChangesOnlyWhenItsTextChanges) {
    ui::Status status;
    status.Create();
    int pushes = 0;
    // Counts every push. Five SetText calls with two repeats give three: the first Thinking, the
    // first READY and the final empty text.
    status.StatusBar()->signal_text_pushed().connect(
        [&](guint, const Glib::ustring&) { ++pushes; });
    for (const char* text :
         {"🤔 Thinking...", "🤔 Thinking...", "🤖 READY", "🤖 READY", ""}) {
        status.SetText(text);
    }
    EXPECT_EQ(pushes, 3);
    // The empty text is a change too, and is then what Text reports.
    EXPECT_EQ(status.Text(), "");
}

// A window with a button on either side of a chat entry.
TEST(ChatEntryKeysTest, TabAndShiftTabLeaveTheEntryWithoutTypingATab) {
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
    Gtk::Button before("before"), after("after");
    ui::ChatEntry entry;
    column.pack_start(before);
    column.pack_start(entry.Create());
    column.pack_start(after);
    window.add(column);
    window.show_all();
    // Key events need a realised, visible window, and PumpUntil fails the test if that never
    // comes.
    ASSERT_TRUE(PumpUntil([&] { return window.get_realized() && window.is_visible(); }));

    EXPECT_EQ(NameOf(entry.textView()), "Message");
    // Text goes into the entry first, so the last check shows that neither Tab nor Shift+Tab
    // inserted a character.
    entry.AddToLatestQuery("typed");
    entry.GrabFocus();
    PressKey(window, GDK_KEY_Tab);
    EXPECT_TRUE(after.is_focus());
    entry.GrabFocus();
    // GDK reports Shift+Tab as ISO_Left_Tab with the Shift modifier, so that is what is sent.
    PressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_TRUE(before.is_focus());
    EXPECT_EQ(entry.LatestQuery(), "typed");
}

TEST(ChatListFocusTest, AFocusedBubbleAndItsCaretAreScrolledIntoView) {
    Gtk::Window window;
    window.set_default_size(400, 200);
    ui::ChatList list;
    Gtk::Box* box = list.Create();
    window.add(*box);
    std::vector<ogpt::Chat> chats;
    // Twelve finished chats alternate user and chatbot, so item 0 is the user's and item 1 an
    // answer.
    for (int i = 0; i < 12; ++i) {
        ogpt::Chat chat;
        chat.ID = std::to_string(i);
        chat.From = i % 2 == 0 ? "user" : "chatbot";
        chat.UserText = "Chat number " + std::to_string(i);
        chat.IsEnd = true;
        chats.push_back(chat);
    }
    // The last one is far taller than the list.
    for (int line = 0; line < 60; ++line)
        chats.back().UserText += "\n\nline " + std::to_string(line);
    list.SetAnswerName("Owl");
    list.UpdateChat(chats);
    list.Show();
    window.show_all();
    // Limits the scroller to 200 pixels so the content is far taller than a page; pumping for
    // 200ms lets layout settle before the adjustment is read.
    list.scroller().set_size_request(-1, 200);
    PumpFor(200ms);
    auto adjustment = list.scroller().get_vadjustment();
    // Guards the scroll checks below: with less than three pages of content, the positions they
    // assert could hold by chance.
    ASSERT_GT(adjustment->get_upper(), 3 * adjustment->get_page_size());

    // The user's bubble is always named You, and the answer's takes the name given to
    // SetAnswerName, following a later rename.
    EXPECT_EQ(NameOf(list.Item(0).textView()), "You");
    EXPECT_EQ(NameOf(list.Item(1).textView()), "Owl");
    list.SetAnswerName("Owl Two");
    EXPECT_EQ(NameOf(list.Item(1).textView()), "Owl Two");
    EXPECT_EQ(NameOf(list.Item(0).textView()), "You");

    // Scrolls to the bottom first, so ending up near the top can only come from focusing the first
    // bubble.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    list.Item(1).textView().grab_focus();  // the window may have given the first one focus
    list.Item(0).textView().grab_focus();
    PumpFor(50ms);
    // A value under 20 means the view sits near the top, where the first bubble is.
    EXPECT_LT(adjustment->get_value(), 20) << "the first bubble took focus out of view";

    // A new piece of the answer does not take the reader away from the bubble they read.
    chats.back().UserText += "\n\nmore";
    // Updates the list with a longer last chat while the first bubble has focus; the position must
    // stay near the top.
    list.UpdateChat(chats);
    PumpFor(50ms);
    EXPECT_LT(adjustment->get_value(), 20) << "the update scrolled the reader away";

    // Down the tall bubble with the keyboard: its lower lines come into view.
    ui::ChatItem& tall = list.Item(11);
    tall.textView().grab_focus();
    PumpFor(50ms);
    // The position once the tall last bubble has focus. Forty Down presses must scroll more than a
    // full page past it.
    const double atTop = adjustment->get_value();
    for (int i = 0; i < 40; ++i) PressKey(window, GDK_KEY_Down);
    PumpFor(50ms);
    EXPECT_GT(adjustment->get_value(), atTop + adjustment->get_page_size());
}

class FormKeyboardTest : public form_test::PanelTest {
protected:
    // Hands request's answer back as a finished failure, with ID, sender and icon replaced so it
    // reads as a system message.
    void Fail(std::size_t request, const std::string& text) {
        ogpt::Chat error = service.requests[request].answer;
        error.ID = "message-" + std::to_string(request);
        error.From = error.Icon = "system";
        error.FullText = error.UserText = text;
        error.IsEnd = true;
        error.Ending = ogpt::AnswerEnding::Failed;
        // Calls back from another thread, as the service does, and joins before returning. The
        // form's reaction shows only after the main loop is pumped, which the PumpUntil calls
        // after Fail do.
        std::thread worker([&] { service.requests[request].callback(error); });
        worker.join();
    }
};

TEST_F(FormKeyboardTest, FieldsAreNamedByTheirLabelsAndBubblesByWhoSpeaks) {
    agents::Agent& agent = Open("every_widget.json");
    auto& form = Panel().FormOf(&agent);
    // form[0] labels the text area at form[1]; being the label's mnemonic widget is how that text
    // view gets the name Topic.
    auto* topic = dynamic_cast<Gtk::Label*>(form[0]->widget());
    ASSERT_NE(topic, nullptr);
    ASSERT_NE(TextViewOf(*form[1]), nullptr);
    EXPECT_EQ(topic->get_mnemonic_widget(), TextViewOf(*form[1]));
    EXPECT_EQ(NameOf(*TextViewOf(*form[1])), "Topic");
    // The drop-down after the box has no label of its own: the text area's does not carry over.
    ASSERT_NE(ComboOf(*form[3]), nullptr);
    EXPECT_NE(NameOf(*ComboOf(*form[3])), "Topic");
    // A text area without a label is named after what it holds.
    agents::Agent& unlabelled = Open("chat_form.json");
    EXPECT_EQ(NameOf(*TextViewOf(*Panel().FormOf(&unlabelled)[0])), "ideas");
    // Switches back to the first agent so the message below goes through its form.
    ui::SwitchPanel(&agent);
    PumpPending();

    Send("Hello");
    service.Piece(0, "Hi.", true);
    // One message and one finished answer give two items: the user's bubble and the answer's.
    ASSERT_TRUE(PumpUntil([&] { return Primary().ChatList->ItemCount() == 2; }));
    EXPECT_EQ(NameOf(Primary().ChatList->Item(0).textView()), "You");
    // The answer's bubble is named after the agent.
    EXPECT_EQ(NameOf(Primary().ChatList->Item(1).textView()), agent.Name);
}

// The button and status section 2 follow the form's requests, not their first pieces: with
// two queries queued, the form sends until the last update of the second has arrived, and
// each changes only twice. The answer announces itself once, when complete.
TEST_F(FormKeyboardTest, TheFormSendsUntilTheLastUpdateOfEveryRequestAndAnnouncesOnce) {
    Open("two_lists.json");
    ui::PrimaryWidgets primary = Primary();
    ASSERT_TRUE(primary.button && primary.ChatList && primary.ChatEntry);
    std::vector<std::string> labels;
    // Records each label change, so the last check proves the button changed exactly twice and did
    // not flicker between pieces.
    primary.button->property_label().signal_changed().connect(
        [&] { labels.push_back(primary.button->get_label()); });

    Send("first");
    // Both queries are queued before any answer: request 0 is the first, request 1 the second.
    Send("second");
    service.Piece(0, "Owls hunt", false);
    // Waits for the first piece to add a third item; that item's text view is then watched for
    // announcements.
    ASSERT_TRUE(PumpUntil([&] { return primary.ChatList->ItemCount() == 3; }));
    Announcements answer(primary.ChatList->Item(2).textView());
    service.Piece(0, "Owls hunt at night. They", false);
    // Waits long enough for any delayed announcement or label change; an unfinished answer must
    // announce nothing.
    PumpFor(400ms);
    EXPECT_EQ(primary.button->get_label(), "Sending...");
    EXPECT_FALSE(primary.button->get_sensitive());
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");
    EXPECT_TRUE(answer.texts.empty());

    service.Piece(0, "Owls hunt at night. They see well.", true);
    // The finished answer is announced once, with just its first sentence, by the AnnouncementOf
    // rule tested above.
    ASSERT_TRUE(PumpUntil([&] { return answer.texts.size() == 1; }));
    EXPECT_EQ(answer.texts[0], "Owls hunt at night.");
    PumpFor(300ms);
    EXPECT_EQ(primary.button->get_label(), "Sending...") << "the second query still runs";
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");

    // Request 1 ends as a failure, yet the form still turns ready: a failed ending ends the
    // request too.
    Fail(1, "There was an error: no answer");
    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_label() == "Submit"; }));
    EXPECT_TRUE(primary.button->get_sensitive());
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    // A further wait shows that the finished answer is not announced a second time.
    PumpFor(300ms);
    EXPECT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(labels, (std::vector<std::string>{"Sending...", "Submit"}));
}

TEST_F(FormKeyboardTest, ReadyFollowsTheShownFormWhileAnotherFormsQueryRuns) {
    Open("chat_form.json");
    Gtk::Button* firstButton = Primary().button;
    Send("question");
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");
    // Opening another agent shows its form. Status section 2 follows the shown form, so it reads
    // READY while the first form's query still runs.
    Open("two_lists.json");
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    EXPECT_EQ(firstButton->get_label(), "Sending...");
    // agents[0] is the chat_form agent opened first, whose query is still waiting.
    ui::SwitchPanel(agents[0].get());
    PumpPending();
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");
    // Request 0 is that first form's question; its end turns both the status and that form's
    // button back.
    service.Piece(0, "Answer.", true);
    ASSERT_TRUE(PumpUntil([&] { return ui::StatusText(2) == "🤖 READY"; }));
    EXPECT_EQ(firstButton->get_label(), "Submit");
}

TEST_F(FormKeyboardTest, SpaceOnSubmitSendsAndLeavesTheFocusInTheEntry) {
    Open("chat_form.json");
    ui::PrimaryWidgets primary = Primary();
    primary.ChatEntry->AddToLatestQuery("by button");
    primary.button->grab_focus();
    // Space on the focused Submit button activates it as a click would.
    PressKey(Window(), GDK_KEY_space);
    ASSERT_TRUE(PumpUntil([&] { return service.requests.size() == 1; }));
    EXPECT_FALSE(primary.button->get_sensitive());
    // After sending, focus returns to the entry so the next query can be typed; both checks agree
    // on which widget holds it.
    EXPECT_TRUE(primary.ChatEntry->textView().is_focus());
    EXPECT_EQ(Window().get_focus(), &primary.ChatEntry->textView());
}

TEST_F(FormKeyboardTest, SuggestionsAreButtonsThatReturnAndSpaceUseAndThatAnnounceThemselves) {
    agents::Agent& agent = Open("chat_form.json");
    ui::ChatSuggestions& suggestions = *SuggestionsOf(*Panel().FormOf(&agent)[1]);
    Announcements announced(suggestions.box());
    agent.SetToMemory("$ideas", "cats\n\ndogs\nbirds", true);
    ASSERT_EQ(suggestions.events().size(), 4u);
    // Setting the memory value fills the box, which announces one count sentence on its own
    // accessible.
    EXPECT_EQ(announced.texts, std::vector<std::string>{"3 follow-up questions"});
    PumpPending();

    Gtk::EventBox& dogs = *suggestions.events()[2];
    EXPECT_TRUE(dogs.get_can_focus());
    EXPECT_EQ(NameOf(dogs), "dogs");
    // The event box tells assistive technology it is a push button, so a screen reader presents it
    // as one.
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(dogs.gobj()))),
              ATK_ROLE_PUSH_BUTTON);
    // Tab reaches the suggestions from the text area before them.
    TextViewOf(*Panel().FormOf(&agent)[0])->grab_focus();
    // Tab from the text area lands on the first suggestion event.
    PressKey(Window(), GDK_KEY_Tab);
    EXPECT_TRUE(suggestions.events()[0]->is_focus());

    struct KeyCase {
        guint keyval;
        const char* expected;
    } keys[] = {{GDK_KEY_Return, "dogs"}, {GDK_KEY_space, "dogs"}, {GDK_KEY_KP_Enter, "dogs"}};
    // Return, Space and keypad Enter on the focused suggestion each send exactly one request
    // holding the suggestion's text.
    for (const KeyCase& key : keys) {
        const std::size_t before = service.requests.size();
        dogs.grab_focus();
        PressKey(Window(), key.keyval);
        ASSERT_EQ(service.requests.size(), before + 1) << key.keyval;
        EXPECT_EQ(service.requests.back().message.UserText, key.expected);
    }
    // Other keys do not use it.
    dogs.grab_focus();
    // A letter key sends nothing; three requests remain, one per key case.
    PressKey(Window(), GDK_KEY_a);
    EXPECT_EQ(service.requests.size(), 3u);
    // The classes stay those of a link.
    EXPECT_TRUE(suggestions.labels()[2]->get_style_context()->has_class("blue_label"));
}

}  // namespace
