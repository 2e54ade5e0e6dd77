// The agent's form: decoding widget objects, building and packing them, the primary widgets
// and reading the form back into memory values. Real widgets in a window of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "form_test_support.hpp"
#include "support/main_loop.hpp"
#include "ui/agent_form.hpp"
#include "ui/gtk_helpers.hpp"
#include "ui/panel_single.hpp"

namespace {

using form_test::ChatEntryOf;
using form_test::ChatListOf;
using form_test::ComboOf;
using form_test::DropDownOf;
using form_test::FakeService;
using form_test::LoadFixtureAgent;
using form_test::SuggestionsOf;
using form_test::TextViewOf;

// One input to DecodeAgentWidget; `name` labels failures through SCOPED_TRACE.
struct DecodeCase {
    std::string name;
    std::string raw;
    ui::AgentWidget expected;
};

// Fills only type, title and memory; every other field keeps the default a decode leaves for an
// absent key.
ui::AgentWidget Widget(std::string type, std::string title = "", std::string memory = "") {
    ui::AgentWidget w;
    w.Type = std::move(type);
    w.Title = std::move(title);
    w.Memory = std::move(memory);
    return w;
}

// The cases set the decoding rules: keys match regardless of case, a later duplicate key wins, and
// a value of the wrong JSON type leaves its field at the default while the other keys still
// decode. Input that is not an object, or not JSON at all, gives an empty widget.
std::vector<DecodeCase> DecodeCases() {
    std::vector<DecodeCase> cases;
    cases.push_back({"keys in any case", R"({"TYPE":"Label","Title":"x","MeMoRy":"$m"})",
                     Widget("Label", "x", "$m")});
    cases.push_back(
        {"later duplicate wins", R"({"type":"label","Type":"button"})", Widget("button")});
    // title is a number and primary is a string, so both stay at their defaults; type and memory
    // still decode.
    cases.push_back({"wrong type keeps default, rest decodes",
                     R"({"type":"text","title":5,"memory":"m","primary":"yes"})",
                     Widget("text", "", "m")});
    cases.push_back({"not an object", "42", Widget("")});
    cases.push_back({"not JSON", R"({"type":"text")", Widget("")});
    cases.push_back(
        {"unknown keys ignored", R"({"type":"label","colour":"red"})", Widget("label")});

    ui::AgentWidget full = Widget("dropdown", "t", "mood");
    full.Size = "big";
    full.Primary = true;
    full.Action = "submit";
    full.Values = {"h", "s"};
    full.Text = {"Happy", "Sad"};
    cases.push_back({"every key",
                     R"({"type":"dropdown","title":"t","size":"big","primary":true,)"
                     R"("action":"submit","memory":"mood","values":["h","s"],)"
                     R"("text":["Happy","Sad"]})",
                     full});

    ui::AgentWidget box = Widget("box");
    // Each Contents element is kept as its own raw JSON text, undecoded, and that includes
    // non-objects such as 7.
    box.Contents = {R"({"type":"label","title":"a"})", "7", R"({"Contents":[]})"};
    cases.push_back(
        {"Contents kept raw, element by element",
         R"({"type":"box","Contents":[{"type":"label","title":"a"}, 7, {"Contents":[]}]})", box});
    ui::AgentWidget lower = Widget("box");
    lower.Contents = {R"({"type":"label"})"};
    cases.push_back(
        {"contents in lower case", R"({"type":"box","contents":[{"type":"label"}]})", lower});
    return cases;
}

// Compares field by field so a failure names the field that differs.
TEST(FormDecode, WidgetObjects) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        ui::AgentWidget got = ui::DecodeAgentWidget(c.raw);
        EXPECT_EQ(got.Type, c.expected.Type);
        EXPECT_EQ(got.Title, c.expected.Title);
        EXPECT_EQ(got.Size, c.expected.Size);
        EXPECT_EQ(got.Primary, c.expected.Primary);
        EXPECT_EQ(got.Action, c.expected.Action);
        EXPECT_EQ(got.Memory, c.expected.Memory);
        EXPECT_EQ(got.Values, c.expected.Values);
        EXPECT_EQ(got.Text, c.expected.Text);
        EXPECT_EQ(got.Contents, c.expected.Contents);
    }
}

// A panel in a window of its own, showing one agent's form.
class FormTest : public ::testing::Test {
protected:
    // PumpPending at the end lets GTK realize the widgets and settle focus before the test
    // inspects them.
    void Open(agents::Agent& agent) {
        util::Error error;
        box = panel.Create("Single", error);
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(error);
        window.add(*box);
        window.set_default_size(500, 700);
        panel.Activate(agent);
        panel.Show();
        window.show();
        testing_support::PumpPending();
    }
    // Runs pending idle handlers and timeouts while the panel and window still exist.
    void TearDown() override { testing_support::PumpFor(std::chrono::milliseconds(50)); }

    const ui::PanelSingle::Form& Form(const agents::Agent& agent) { return panel.FormOf(&agent); }

    Gtk::Window window;  // destroyed after the panel, whose box it holds
    ui::PanelSingle panel;
    Gtk::Box* box = nullptr;
};

struct Packing {
    bool expand = false;
    bool fill = false;
    guint padding = 0;
};

// type starts as GTK_PACK_END, so a query that does not report PACK_START fails the check.
Packing PackingOf(Gtk::Box& box, Gtk::Widget& child) {
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 0;
    GtkPackType type = GTK_PACK_END;
    gtk_box_query_child_packing(box.gobj(), child.gobj(), &expand, &fill, &padding, &type);
    EXPECT_EQ(type, GTK_PACK_START);
    return {expand != FALSE, fill != FALSE, padding};
}

// The form is a flat list in depth-first order: a box's contents come after it as siblings in the
// main form box, not inside it. A widget of unknown type adds no entry, but its contents do. The
// fixture yields 10 entries.
TEST_F(FormTest, EveryWidgetTypeIsBuiltDepthFirstIntoItsBoxInTheMainBox) {
    auto agent = LoadFixtureAgent("every_widget.json");
    ASSERT_TRUE(agent);
    Open(*agent);

    auto& form = Form(*agent);
    Gtk::Box* formBox = panel.FormBoxOf(agent.get());
    ASSERT_NE(formBox, nullptr);
    EXPECT_EQ(box->get_children(), std::vector<Gtk::Widget*>{formBox});
    EXPECT_TRUE(formBox->get_visible());
    std::vector<Gtk::Widget*> children = formBox->get_children();
    ASSERT_EQ(form.size(), 10u);
    ASSERT_EQ(children.size(), form.size());
    for (std::size_t i = 0; i < form.size(); ++i) {
        SCOPED_TRACE(i);
        // The order of form entries matches the order of the packed children, and each is packed
        // with expand, fill and 5 px padding.
        EXPECT_EQ(children[i], form[i]->widget());
        Packing packing = PackingOf(*formBox, *children[i]);
        EXPECT_TRUE(packing.expand);
        EXPECT_TRUE(packing.fill);
        EXPECT_EQ(packing.padding, 5u);
        EXPECT_TRUE(children[i]->get_visible());
    }

    auto* label = dynamic_cast<Gtk::Label*>(form[0]->widget());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->get_text(), "Topic");

    // A text area appears in the form as a scrolled window that holds the text view.
    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(form[1]->widget());
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(scrolled->get_shadow_type(), Gtk::SHADOW_ETCHED_IN);
    EXPECT_EQ(scrolled->get_margin_start(), 20);
    EXPECT_EQ(scrolled->get_margin_end(), 20);
    ASSERT_TRUE(TextViewOf(*form[1]));
    EXPECT_EQ(TextViewOf(*form[1])->get_parent(), scrolled);
    EXPECT_EQ(TextViewOf(*form[1])->get_buffer()->get_text(), "A sentence about cats.");
    EXPECT_TRUE(TextViewOf(*form[1])->get_editable());
    EXPECT_EQ(TextViewOf(*form[1])->get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    EXPECT_EQ(TextViewOf(*form[1])->get_border_width(), 10u);
    EXPECT_EQ(form[1]->memoryName(), "$topic");

    auto* innerBox = dynamic_cast<Gtk::Box*>(form[2]->widget());
    ASSERT_TRUE(innerBox);
    EXPECT_TRUE(innerBox->get_children().empty()) << "contents follow the box, not inside it";

    ASSERT_TRUE(ComboOf(*form[3]));
    EXPECT_EQ(form[3]->widget(), ComboOf(*form[3]));
    // A dropdown starts on its first item; texts and values are parallel lists.
    EXPECT_EQ(ComboOf(*form[3])->get_active_row_number(), 0);
    EXPECT_EQ(ComboOf(*form[3])->get_active_text(), "Happy");
    EXPECT_EQ(ComboOf(*form[3])->get_margin_start(), 20);
    EXPECT_EQ(DropDownOf(*form[3])->texts(), (std::vector<std::string>{"Happy", "Sad", "Calm"}));
    EXPECT_EQ(DropDownOf(*form[3])->values(), (std::vector<std::string>{"h", "s", "c"}));
    EXPECT_EQ(form[3]->memoryName(), "mood");

    // The unknown type built nothing, but its lower-case "contents" were built.
    auto* deep = dynamic_cast<Gtk::Label*>(form[4]->widget());
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->get_text(), "Deep");

    ASSERT_TRUE(SuggestionsOf(*form[5]));
    EXPECT_EQ(form[5]->widget(), &SuggestionsOf(*form[5])->box());
    EXPECT_EQ(form[5]->memoryName(), "$ideas");
    ASSERT_TRUE(ChatListOf(*form[6]));
    EXPECT_EQ(form[6]->widget(), &ChatListOf(*form[6])->mainBox());
    ASSERT_TRUE(ChatEntryOf(*form[7]));
    EXPECT_EQ(form[7]->widget(), &ChatEntryOf(*form[7])->box());

    auto* go = dynamic_cast<Gtk::Button*>(form[8]->widget());
    auto* other = dynamic_cast<Gtk::Button*>(form[9]->widget());
    ASSERT_TRUE(go && other);
    EXPECT_EQ(go->get_label(), "Go");
    EXPECT_EQ(other->get_label(), "Other");
    EXPECT_EQ(go->get_margin_start(), 20);
    EXPECT_EQ(go->get_margin_end(), 20);

    // The primary widgets are the first button ("Go", not "Other"), the chat list and the chat
    // entry, and the chat entry gets the focus.
    const ui::PrimaryWidgets& primary = panel.PrimaryOf(agent.get());
    EXPECT_EQ(primary.button, go);
    EXPECT_EQ(primary.ChatList, ChatListOf(*form[6]));
    EXPECT_EQ(primary.ChatEntry, ChatEntryOf(*form[7]));
    EXPECT_TRUE(ChatEntryOf(*form[7])->textView().is_focus());
}

TEST_F(FormTest, OnlyTheButtonWithActionExactlySubmitSends) {
    FakeService service;
    auto agent = LoadFixtureAgent("every_widget.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    auto* go = dynamic_cast<Gtk::Button*>(form[8]->widget());
    auto* other = dynamic_cast<Gtk::Button*>(form[9]->widget());
    ASSERT_TRUE(go && other);
    ChatEntryOf(*form[7])->AddToLatestQuery("hello");

    // A button whose action is not "submit" neither sends nor consumes the query text.
    other->clicked();
    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(ChatEntryOf(*form[7])->LatestQuery(), "hello");

    go->clicked();
    EXPECT_EQ(service.Queries(), std::vector<std::string>{"hello"});
    // Only the button that sent changes its label.
    EXPECT_EQ(go->get_label(), "Sending...");
    EXPECT_EQ(other->get_label(), "Other");
}

TEST_F(FormTest, WidgetsToMemoryReadsTextAreasAndDropDowns) {
    auto agent = LoadFixtureAgent("memory_form.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    ASSERT_EQ(form.size(), 11u);

    // Only widgets with a memory name and a value count. "dup" holds the later widget's value, and
    // "" is the key for a value from a widget without a memory name.
    agents::MemoryMap expected = {{"$notes", "first"}, {"count", "1"},   {"short", "a"},
                                  {"empty", ""},       {"dup", "later"}, {"", "no memory"}};
    EXPECT_EQ(panel.WidgetsToMemory(), expected);

    // Text is read verbatim, newlines and surrounding spaces kept.
    TextViewOf(*form[0])->get_buffer()->set_text("edited\n  two lines ");
    ComboOf(*form[1])->set_active(1);
    // A selected item that has no value reads as an empty string.
    ComboOf(*form[2])->set_active(2);  // an item without a value
    TextViewOf(*form[4])->get_buffer()->set_text("earlier, edited");
    expected["$notes"] = "edited\n  two lines ";
    expected["count"] = "2";
    expected["short"] = "";
    EXPECT_EQ(panel.WidgetsToMemory(), expected);

    // The form keeps its values between reads; nothing is cleared by reading.
    EXPECT_EQ(panel.WidgetsToMemory(), expected);
}

// With two chat histories, the later one becomes the primary list, so a submit adds its item there
// and form[0] stays empty.
TEST_F(FormTest, TheLastChatHistoryBecomesThePrimaryList) {
    FakeService service;
    auto agent = LoadFixtureAgent("two_lists.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(panel.PrimaryOf(agent.get()).ChatList, ChatListOf(*form[1]));

    ChatEntryOf(*form[2])->AddToLatestQuery("question");
    panel.onBtnSubmitClick(panel.PrimaryOf(agent.get()).button);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(ChatListOf(*form[1])->ItemCount(), 1u);
    EXPECT_EQ(ChatListOf(*form[0])->ItemCount(), 0u);
}

// The agent outlives the panel that showed it: the answer that arrives afterwards still lands
// in the agent, and nothing reaches the panel that is gone.
TEST(PanelLifetimeTest, AnAgentThatOutlivesThePanelNoLongerCallsIt) {
    FakeService service;
    auto agent = LoadFixtureAgent("two_lists.json");
    ASSERT_TRUE(agent);
    {
        // The panel installs callbacks on the agent while it shows it; destroying the panel at the
        // end of this block clears them.
        Gtk::Window window;  // destroyed after the panel, whose box it holds
        ui::PanelSingle panel;
        util::Error error;
        window.add(*panel.Create("Single", error));
        panel.Activate(*agent);
        ChatEntryOf(*panel.FormOf(agent.get())[2])->AddToLatestQuery("question");
        panel.onBtnSubmitClick(panel.PrimaryOf(agent.get()).button);
        ASSERT_EQ(service.requests.size(), 1u);
        EXPECT_TRUE(agent->Callback);
        EXPECT_TRUE(agent->MemoryChangedCallback);
    }
    EXPECT_FALSE(agent->Callback);
    EXPECT_FALSE(agent->MemoryChangedCallback);

    // The answer to the first request arrives after the panel is gone; PumpFor lets it be
    // delivered into the agent's latest chat.
    service.Piece(0, "late answer", true);
    testing_support::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(agent->Chats.back().UserText, "late answer");
}

// Text areas are unwrapped until they have a size (their early layout at one pixel would break
// a long paragraph after every character), then wrapped at the width they got.
TEST(WrapWhenAllocatedTest, UnwrappedUntilTheViewHasASizeThenWrappedAtIt) {
    Gtk::Window window;
    window.set_default_size(300, 200);
    Gtk::ScrolledWindow scrolled;  // as text areas sit in forms
    Gtk::TextView view;
    std::string text;
    // 40 repetitions give 560 characters, more than five display lines at a width of about 300 px.
    for (int i = 0; i < 40; ++i) text += "several words ";
    view.get_buffer()->set_text(text);
    ui::WrapWhenAllocated(view, Gtk::WRAP_WORD_CHAR);
    // Until the view has a size, the requested mode is held back and the view stays unwrapped.
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_NONE);
    scrolled.add(view);
    window.add(scrolled);
    window.show_all();
    // Pumps until the view gets a real width; the extra PumpPending lets the allocation handler
    // apply the mode.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return view.get_allocated_width() > 1; }));
    testing_support::PumpPending();
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    Gtk::TextIter at = view.get_buffer()->begin();
    // Counts display lines by stepping the iterator across wrapped lines; the count starts at 1
    // for the first line.
    int lines = 1;
    while (view.forward_display_line(at)) ++lines;
    EXPECT_GT(lines, 5);
    // A view that has its size already takes the mode at once.
    ui::WrapWhenAllocated(view, Gtk::WRAP_CHAR);
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_CHAR);
}

}  // namespace
