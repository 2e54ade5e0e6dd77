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

using form_test::FakeService;
using form_test::LoadFixtureAgent;

struct DecodeCase {
    std::string name;
    std::string raw;
    ui::AgentWidget expected;
};

ui::AgentWidget Widget(std::string type, std::string title = "", std::string memory = "") {
    ui::AgentWidget w;
    w.Type = std::move(type);
    w.Title = std::move(title);
    w.Memory = std::move(memory);
    return w;
}

std::vector<DecodeCase> DecodeCases() {
    std::vector<DecodeCase> cases;
    cases.push_back({"keys in any case", R"({"TYPE":"Label","Title":"x","MeMoRy":"$m"})",
                     Widget("Label", "x", "$m")});
    cases.push_back(
        {"later duplicate wins", R"({"type":"label","Type":"button"})", Widget("button")});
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
    void TearDown() override { testing_support::PumpFor(std::chrono::milliseconds(50)); }

    std::vector<std::unique_ptr<ui::OrvWidget>>& Form(const agents::Agent& agent) {
        return panel.Widgets.at(&agent);
    }

    Gtk::Window window;  // destroyed after the panel, whose box it holds
    ui::PanelSingle panel;
    Gtk::Box* box = nullptr;
};

struct Packing {
    bool expand = false;
    bool fill = false;
    guint padding = 0;
};

Packing PackingOf(Gtk::Box& box, Gtk::Widget& child) {
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 0;
    GtkPackType type = GTK_PACK_END;
    gtk_box_query_child_packing(box.gobj(), child.gobj(), &expand, &fill, &padding, &type);
    EXPECT_EQ(type, GTK_PACK_START);
    return {expand != FALSE, fill != FALSE, padding};
}

TEST_F(FormTest, EveryWidgetTypeIsBuiltDepthFirstIntoTheMainBox) {
    auto agent = LoadFixtureAgent("every_widget.json");
    ASSERT_TRUE(agent);
    Open(*agent);

    auto& form = Form(*agent);
    std::vector<Gtk::Widget*> children = box->get_children();
    ASSERT_EQ(form.size(), 10u);
    ASSERT_EQ(children.size(), form.size());
    for (std::size_t i = 0; i < form.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(children[i], form[i]->Widget);
        Packing packing = PackingOf(*box, *children[i]);
        EXPECT_TRUE(packing.expand);
        EXPECT_TRUE(packing.fill);
        EXPECT_EQ(packing.padding, 5u);
        EXPECT_TRUE(children[i]->get_visible());
    }

    auto* label = dynamic_cast<Gtk::Label*>(form[0]->Widget);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->get_text(), "Topic");

    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(form[1]->Widget);
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(scrolled->get_shadow_type(), Gtk::SHADOW_ETCHED_IN);
    EXPECT_EQ(scrolled->get_margin_start(), 20);
    EXPECT_EQ(scrolled->get_margin_end(), 20);
    ASSERT_TRUE(form[1]->TextView);
    EXPECT_EQ(form[1]->TextView->get_parent(), scrolled);
    EXPECT_EQ(form[1]->TextView->get_buffer()->get_text(), "A sentence about cats.");
    EXPECT_TRUE(form[1]->TextView->get_editable());
    EXPECT_EQ(form[1]->TextView->get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    EXPECT_EQ(form[1]->TextView->get_border_width(), 10u);
    EXPECT_EQ(form[1]->MemoryName, "$topic");

    auto* innerBox = dynamic_cast<Gtk::Box*>(form[2]->Widget);
    ASSERT_TRUE(innerBox);
    EXPECT_TRUE(innerBox->get_children().empty()) << "contents follow the box, not inside it";

    ASSERT_TRUE(form[3]->Combo);
    EXPECT_EQ(form[3]->Widget, form[3]->Combo);
    EXPECT_EQ(form[3]->Combo->get_active_row_number(), 0);
    EXPECT_EQ(form[3]->Combo->get_active_text(), "Happy");
    EXPECT_EQ(form[3]->Combo->get_margin_start(), 20);
    EXPECT_EQ(form[3]->Texts, (std::vector<std::string>{"Happy", "Sad", "Calm"}));
    EXPECT_EQ(form[3]->Values, (std::vector<std::string>{"h", "s", "c"}));
    EXPECT_EQ(form[3]->MemoryName, "mood");

    // The unknown type built nothing, but its lower-case "contents" were built.
    auto* deep = dynamic_cast<Gtk::Label*>(form[4]->Widget);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->get_text(), "Deep");

    ASSERT_TRUE(form[5]->Suggestions);
    EXPECT_EQ(form[5]->Widget, &form[5]->Suggestions->box());
    EXPECT_EQ(form[5]->MemoryName, "$ideas");
    ASSERT_TRUE(form[6]->ChatList);
    EXPECT_EQ(form[6]->Widget, &form[6]->ChatList->mainBox());
    ASSERT_TRUE(form[7]->ChatEntry);
    EXPECT_EQ(form[7]->Widget, &form[7]->ChatEntry->box());

    auto* go = dynamic_cast<Gtk::Button*>(form[8]->Widget);
    auto* other = dynamic_cast<Gtk::Button*>(form[9]->Widget);
    ASSERT_TRUE(go && other);
    EXPECT_EQ(go->get_label(), "Go");
    EXPECT_EQ(other->get_label(), "Other");
    EXPECT_EQ(go->get_margin_start(), 20);
    EXPECT_EQ(go->get_margin_end(), 20);

    const ui::PrimaryWidgets& primary = panel.PrimaryWidgets.at(agent.get());
    EXPECT_EQ(primary.button, go);
    EXPECT_EQ(primary.ChatList, form[6]->ChatList.get());
    EXPECT_EQ(primary.ChatEntry, form[7]->ChatEntry.get());
    EXPECT_TRUE(form[7]->ChatEntry->textView().is_focus());
}

TEST_F(FormTest, OnlyTheButtonWithActionExactlySubmitSends) {
    FakeService service;
    auto agent = LoadFixtureAgent("every_widget.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    auto* go = dynamic_cast<Gtk::Button*>(form[8]->Widget);
    auto* other = dynamic_cast<Gtk::Button*>(form[9]->Widget);
    ASSERT_TRUE(go && other);
    form[7]->ChatEntry->AddToLatestQuery("hello");

    other->clicked();
    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(form[7]->ChatEntry->LatestQuery(), "hello");

    go->clicked();
    EXPECT_EQ(service.Queries(), std::vector<std::string>{"hello"});
    EXPECT_EQ(go->get_label(), "Sending...");
    EXPECT_EQ(other->get_label(), "Other");
}

TEST_F(FormTest, WidgetsToMemoryReadsTextAreasAndDropDowns) {
    auto agent = LoadFixtureAgent("memory_form.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    ASSERT_EQ(form.size(), 11u);

    agents::MemoryMap expected = {{"$notes", "first"}, {"count", "1"},   {"short", "a"},
                                  {"empty", ""},       {"dup", "later"}, {"", "no memory"}};
    EXPECT_EQ(panel.WidgetsToMemory(), expected);

    form[0]->TextView->get_buffer()->set_text("edited\n  two lines ");
    form[1]->Combo->set_active(1);
    form[2]->Combo->set_active(2);  // an item without a value
    form[4]->TextView->get_buffer()->set_text("earlier, edited");
    expected["$notes"] = "edited\n  two lines ";
    expected["count"] = "2";
    expected["short"] = "";
    EXPECT_EQ(panel.WidgetsToMemory(), expected);

    // The form keeps its values between reads; nothing is cleared by reading.
    EXPECT_EQ(panel.WidgetsToMemory(), expected);
}

TEST_F(FormTest, TheLastChatHistoryBecomesThePrimaryList) {
    FakeService service;
    auto agent = LoadFixtureAgent("two_lists.json");
    ASSERT_TRUE(agent);
    Open(*agent);
    auto& form = Form(*agent);
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(panel.PrimaryWidgets.at(agent.get()).ChatList, form[1]->ChatList.get());

    form[2]->ChatEntry->AddToLatestQuery("question");
    panel.onBtnSubmitClick(panel.PrimaryWidgets.at(agent.get()).button);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(form[1]->ChatList->ItemCount(), 1u);
    EXPECT_EQ(form[0]->ChatList->ItemCount(), 0u);
}

// Text areas are unwrapped until they have a size (their early layout at one pixel would break
// a long paragraph after every character), then wrapped at the width they got.
TEST(WrapWhenAllocatedTest, UnwrappedUntilTheViewHasASizeThenWrappedAtIt) {
    Gtk::Window window;
    window.set_default_size(300, 200);
    Gtk::ScrolledWindow scrolled;  // as text areas sit in forms
    Gtk::TextView view;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "several words ";
    view.get_buffer()->set_text(text);
    ui::WrapWhenAllocated(view, Gtk::WRAP_WORD_CHAR);
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_NONE);
    scrolled.add(view);
    window.add(scrolled);
    window.show_all();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return view.get_allocated_width() > 1; }));
    testing_support::PumpPending();
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    Gtk::TextIter at = view.get_buffer()->begin();
    int lines = 1;
    while (view.forward_display_line(at)) ++lines;
    EXPECT_GT(lines, 5);
    // A view that has its size already takes the mode at once.
    ui::WrapWhenAllocated(view, Gtk::WRAP_CHAR);
    EXPECT_EQ(view.get_wrap_mode(), Gtk::WRAP_CHAR);
}

}  // namespace
