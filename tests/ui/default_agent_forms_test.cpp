// The forms of the agents a first run seeds, built from the files that ship, in the program's
// own window: each has what a conversation needs, its fields reach the prompt, and the
// explorer's follow-up questions turn into suggestions that ask themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "form_test_support.hpp"
#include "support/main_loop.hpp"
#include "ui/agent_form.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_single.hpp"

namespace {

using namespace std::chrono_literals;
using form_test::ComboOf;
using form_test::DropDownOf;
using form_test::FakeService;
using form_test::SuggestionsOf;
using form_test::TextViewOf;
using testing_support::PumpFor;
using testing_support::PumpUntil;

// Loads the agent definitions shipped in data/agents into the global agents::Agents list and opens
// them in the program's main window with a FakeService in place of the answering service. Each
// test opens one agent, fills its form, sends queries and inspects what the service received.
class DefaultAgentFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        agents::Agents.clear();
        agents::LoadAgents(ORVU_SOURCE_DIR "/data/agents");
        // The shipped set is expected to contain exactly four agents; a different count means the
        // data files changed.
        ASSERT_EQ(agents::Agents.size(), 4u);
        // The test requires Create to report false for an id that matches no loaded agent; pending
        // events are then drained so the tests start from a settled loop.
        ASSERT_FALSE(ui::Create("no agent has this id"));
        testing_support::PumpPending();
    }
    void TearDown() override {
        // Let posted answers and pending timers run while the agents still exist.
        PumpFor(400ms);
        ui::DestroyFrame();
        // Clearing the list after DestroyFrame leaves the next SetUp with an empty registry.
        agents::Agents.clear();
    }

    ui::PanelSingle& Panel() { return ui::SinglePanel(); }

    agents::Agent& Open(const std::string& id) {
        agents::Agent* agent = agents::FindAgentByID(id);
        // Throws rather than returning null, so a missing shipped agent fails the test with its id
        // in the message.
        if (!agent) throw std::runtime_error("no default agent " + id);
        // Switching is followed by a pump, so the panel's form for this agent is built and shown
        // before it is used.
        ui::SwitchPanel(agent);
        testing_support::PumpPending();
        return *agent;
    }

    const ui::PanelSingle::Form& Form(const agents::Agent& agent) { return Panel().FormOf(&agent); }

    // The form's widget bound to a memory name.
    ui::FormWidget& Bound(const agents::Agent& agent, const std::string& memory) {
        for (auto& orv : Form(agent)) {
            if (orv->memoryName() == memory) return *orv;
        }
        // Throws when no widget in the form has the given memory name, so a renamed slot fails
        // loudly.
        throw std::runtime_error("no widget bound to " + memory);
    }

    // Types into the primary entry and clicks the submit button.
    void Send(const std::string& text) {
        ui::PrimaryWidgets primary = Panel().CurrentPrimary();
        // The text is added to the entry's latest query, and clicking the button submits it just
        // as a user would.
        primary.ChatEntry->AddToLatestQuery(text);
        primary.button->clicked();
    }

    // Records each request the panel sends in requests; the tests feed answers back through Piece.
    FakeService service;
};

// The types of a widget object and of everything in its "Contents", depth first.
void CollectTypes(const std::string& raw, std::vector<std::string>& types) {
    ui::AgentWidget widget = ui::DecodeAgentWidget(raw);
    std::string type = widget.Type;
    // Lower-casing makes "Box" and "box" count as the same type.
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    types.push_back(type);
    // Nested contents are visited depth first, so the list has one entry per widget object at any
    // depth.
    for (const std::string& inner : widget.Contents) CollectTypes(inner, types);
}

template <typename Match>
bool HasSlot(const agents::Agent& agent, Match match) {
    // Applies match to each memory slot's name in the agent's brain; any match counts.
    return std::any_of(agent.Brain->Memory.begin(), agent.Brain->Memory.end(),
                       [&](const agents::AgentMemory& slot) { return match(slot.Name); });
}

std::size_t IndexOf(const std::vector<std::unique_ptr<ui::FormWidget>>& form,
                    const Gtk::Widget* widget) {
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i]->widget() == widget) return i;
    }
    // Returns form.size() when the widget is absent, so an index check against size also proves
    // the widget was found.
    return form.size();
}

TEST_F(DefaultAgentFormsTest, EveryFormBuildsWholeWithItsChatAboveItsEntryAndButton) {
    std::set<std::string> used;
    for (const auto& loaded : agents::Agents) {
        SCOPED_TRACE(loaded->Name);
        agents::Agent& agent = Open(loaded->GlobalID);
        std::vector<std::string> types;
        for (const std::string& raw : agent.Widgets) CollectTypes(raw, types);
        used.insert(types.begin(), types.end());

        auto& form = Form(agent);
        // The form must have as many widgets as there are widget objects in the agent, nested ones
        // included.
        EXPECT_EQ(form.size(), types.size()) << "every widget object builds a widget";
        ui::PrimaryWidgets primary = Panel().CurrentPrimary();
        ASSERT_TRUE(primary.button && primary.ChatList && primary.ChatEntry);
        std::size_t list = IndexOf(form, &primary.ChatList->mainBox());
        std::size_t entry = IndexOf(form, &primary.ChatEntry->box());
        std::size_t button = IndexOf(form, primary.button);
        // Together with button < size, list < entry < button proves all three widgets are present
        // and ordered list, then entry, then button.
        EXPECT_LT(list, entry);
        EXPECT_LT(entry, button);
        EXPECT_LT(button, form.size());
        // The entry must hold focus when the panel opens, so typing goes straight into it.
        EXPECT_TRUE(primary.ChatEntry->textView().is_focus());

        for (const auto& orv : form) {
            // Form values reach a slot only under exactly its name; suggestions follow a slot
            // by its name in any case, with or without "$".
            if (TextViewOf(*orv) || ComboOf(*orv)) {
                // Text views and combo boxes must be bound to a slot with exactly their memory
                // name.
                EXPECT_TRUE(HasSlot(agent, [&](const std::string& name) {
                    return name == orv->memoryName();
                })) << orv->memoryName();
            }
            if (SuggestionsOf(*orv)) {
                EXPECT_TRUE(HasSlot(agent, [&](const std::string& name) {
                    // CompareMemoryNames is used here instead of ==, as the comment above
                    // explains.
                    return agents::Agent::CompareMemoryNames(name, orv->memoryName());
                })) << orv->memoryName();
            }
            if (ComboOf(*orv)) {
                EXPECT_EQ(DropDownOf(*orv)->values().size(), DropDownOf(*orv)->texts().size());
                // An empty value would leave the slot at its previous choice.
                for (const auto& value : DropDownOf(*orv)->values()) EXPECT_FALSE(value.empty());
            }
        }
    }
    // Across all agents, every listed widget type must be used and no other type may appear.
    EXPECT_EQ(used, (std::set<std::string>{"box", "text", "label", "button", "dropdown",
                                           "chatentry", "chathistory", "suggestions"}));
}

TEST_F(DefaultAgentFormsTest, WriterFieldsAndChoicesShapeThePrompt) {
    agents::Agent& writer = Open("orvu-default-writer");
    TextViewOf(Bound(writer, "draft"))->get_buffer()->set_text("The meeting is moved to 3pm.");
    // Indices 2 and 1 are checked by their texts on the next lines, so a reordering of the choices
    // shows up there.
    ComboOf(Bound(writer, "tone"))->set_active(2);
    ComboOf(Bound(writer, "length"))->set_active(1);
    EXPECT_EQ(ComboOf(Bound(writer, "tone"))->get_active_text(), "Formal tone");
    EXPECT_EQ(ComboOf(Bound(writer, "length"))->get_active_text(), "Short");

    Send("Turn this into an email to the team");

    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].message.UserText, "Turn this into an email to the team");
    // The full text joins the instructions, the draft, the typed request and one sentence from
    // each combo choice; UserText keeps only what was typed.
    EXPECT_EQ(service.requests[0].message.FullText,
              "You are a careful writing assistant. Unless I ask a question, reply with the "
              "finished text only, without remarks about it.\n\n"
              "Here is my draft:\n\nThe meeting is moved to 3pm.\n\n"
              "What I would like you to do with it: Turn this into an email to the team\n\n"
              "Write in a formal, polite tone. Keep it short: a few sentences at most.");
}

TEST_F(DefaultAgentFormsTest, NotesFieldGoesAlongWithTheQuestion) {
    agents::Agent& notes = Open("orvu-default-notes");
    Send("What is on today?");
    TextViewOf(Bound(notes, "notes"))->get_buffer()->set_text("Call the plumber.");
    Send("What is on today?");

    ASSERT_EQ(service.requests.size(), 2u);
    // With the notes field empty, the first request carries the question alone.
    EXPECT_EQ(service.requests[0].message.FullText, "What is on today?");
    // Once the notes field has text, the same question is sent wrapped in the notes preamble.
    EXPECT_EQ(service.requests[1].message.FullText,
              "These are my notes:\n---\nCall the plumber.\n---\nUse them where they help.\n\n"
              "What is on today?");
}

TEST_F(DefaultAgentFormsTest, ExplorerFollowUpsBecomeSuggestionsThatAskThemselves) {
    agents::Agent& explorer = Open("orvu-default-explorer");
    ui::ChatSuggestions& suggestions = *SuggestionsOf(Bound(explorer, "followups"));

    Send("Tell me about tides");
    service.Piece(0, "Tides are caused", false);
    service.Piece(0, "Tides are caused mostly by the Moon.", true);
    // The finished first answer prompts a second request, whose result is sent to the "$followups"
    // slot.
    ASSERT_TRUE(PumpUntil([&] { return service.requests.size() == 2; }));
    EXPECT_EQ(service.requests[1].message.ResultDestination, "$followups");

    service.Piece(1, "Why are there two tides a day?\n", false);
    // Each line of the second answer's final text becomes a suggestion, three in total.
    service.Piece(1, "Why are there two tides a day?\nWhat are spring tides?\nDo lakes have tides?",
                  true);
    ASSERT_TRUE(PumpUntil([&] { return suggestions.labels().size() == 3; }));
    EXPECT_EQ(suggestions.labels()[1]->get_text(), "What are spring tides?");
    // A suggestion can receive events only once its event box is realized, so the test waits for
    // that before relying on it.
    ASSERT_TRUE(PumpUntil([&] { return suggestions.events()[1]->get_realized(); }));
    EXPECT_TRUE(suggestions.labels()[1]->is_visible());
    // Only the exchange itself shows in the conversation.
    ASSERT_TRUE(PumpUntil([&] { return Panel().CurrentPrimary().ChatList->ItemCount() == 2; }));

    // Pressing the second suggestion sends its text as a new query.
    form_test::PressButton(*suggestions.events()[1]);
    ASSERT_EQ(service.requests.size(), 3u);
    EXPECT_EQ(service.requests[2].message.UserText, "What are spring tides?");
    // The query made from a suggestion is sent at chain level "0".
    EXPECT_EQ(service.requests[2].message.ChainLevel, "0");
}

}  // namespace
