// The agents a first run seeds, read from the files that ship: each loads, its rules name only
// slots it has, and its rules turn a query into the prompt they are meant to.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_flow_support.hpp"
#include "agents/agent.hpp"

namespace {

using agents::Agent;
using agents::AgentExecutable;
using agents_testing::FakeService;

// Adjacent string literals join at compile time, so ORVU_SOURCE_DIR must expand to a string
// literal; the path points at the agents folder in the source tree.
const std::string kDefaultAgents = ORVU_SOURCE_DIR "/data/agents";

class DefaultAgentsTest : public ::testing::Test {
protected:
    // Agents is a global list shared by every test in the process, so it is loaded fresh before
    // each test and emptied after, leaving nothing behind for other suites.
    void SetUp() override { Reload(); }
    void TearDown() override { agents::Agents.clear(); }

    // Fresh agents, with the memory their files give.
    void Reload() {
        // Cleared first so each reload starts from the files alone, never from agents that an
        // earlier case has already changed.
        agents::Agents.clear();
        agents::LoadAgents(kDefaultAgents);
    }

    static Agent& ByID(const std::string& id) {
        Agent* agent = agents::FindAgentByID(id);
        // Throwing instead of returning null makes a missing default agent fail the test with its
        // ID in the message, rather than dereferencing null.
        if (!agent) throw std::runtime_error("no default agent " + id);
        return *agent;
    }

    FakeService service;
};

std::vector<std::string> SlotNames(const Agent& agent) {
    std::vector<std::string> names;
    // Names come out in the order of the agent's memory slots.
    for (const auto& slot : agent.Brain->Memory) names.push_back(slot.Name);
    return names;
}

bool HasSlot(const Agent& agent, const std::string& name) {
    auto names = SlotNames(agent);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The names after each "$" of a text, taken as far as letters, digits and "_" go.
std::vector<std::string> References(const std::string& text) {
    std::vector<std::string> names;
    // Each search starts one character past the last "$", so "$$a" yields an empty name and then
    // "a".
    for (auto at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        auto end = at + 1;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
            ++end;
        }
        // A "$" followed by no letter, digit or "_", or at the very end, gives an empty name, so a
        // bare "$" in a rule fails HasSlot unless some slot is unnamed; for " ($topic)" the name
        // is "topic".
        names.push_back(text.substr(at + 1, end - at - 1));
    }
    return names;
}

TEST_F(DefaultAgentsTest, EveryFileLoadsWithItsPictureAndAnIdentifierOfItsOwn) {
    // Only .json entries are counted, so other files in the folder are not expected to load as
    // agents.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDefaultAgents)) {
        if (entry.path().extension() == ".json") ++files;
    }
    // Four shipped files; adding or removing one means updating this count and the name list
    // below.
    ASSERT_EQ(files, 4u);
    ASSERT_EQ(agents::Agents.size(), files) << "a file that does not load is left out silently";

    std::vector<std::string> names;
    std::set<std::string> ids;
    for (const auto& agent : agents::Agents) {
        // Adds the agent's file to any failure inside this iteration.
        SCOPED_TRACE(agent->File);
        names.push_back(agent->Name);
        EXPECT_FALSE(agent->GlobalID.empty());
        ids.insert(agent->GlobalID);
        // The picture is looked up relative to the agent's Folder, so Image is a path relative to
        // the folder the agent was loaded from.
        EXPECT_TRUE(std::filesystem::is_regular_file(agent->Folder + "/" + agent->Image))
            << agent->Image;
        EXPECT_FALSE(agent->Widgets.empty());
        EXPECT_FALSE(agent->Brain->AgentGoals.empty());
    }
    // The expected order is alphabetical; a renamed agent or a change in load order fails here.
    EXPECT_EQ(names, (std::vector<std::string>{"Chat", "Explorer", "Notes", "Writer"}));
    // The set drops duplicates, so its size equals the agent count only when every GlobalID
    // differs.
    EXPECT_EQ(ids.size(), agents::Agents.size());
}

TEST_F(DefaultAgentsTest, RulesAreOfKindsThatRunAndNameOnlySlotsTheAgentHas) {
    // The only condition and command keys a default rule may use; the final check requires each
    // one to be used somewhere.
    const std::set<std::string> conditions = {"if-is-set", "if-chain-level-is-equal"};
    const std::set<std::string> commands = {"append-prompt", "prepend-prompt", "run-query"};
    std::set<std::string> used;

    for (const auto& agent : agents::Agents) {
        SCOPED_TRACE(agent->Name);
        // References are replaced as plain substrings, so one name must not begin another.
        const std::vector<std::string> slots = SlotNames(*agent);
        // Comparing every ordered pair with i != j also catches two equal names, since each then
        // begins the other; "note" and "notes" fail because "$note" would match inside "$notes".
        for (std::size_t i = 0; i < slots.size(); ++i) {
            for (std::size_t j = 0; j < slots.size(); ++j) {
                if (i != j) {
                    EXPECT_FALSE(slots[j].starts_with(slots[i]))
                        << slots[i] << " begins " << slots[j];
                }
            }
        }
        // A copy, so appending OnResults never changes the agent's own lists.
        std::vector<AgentExecutable> rules = agent->Brain->BeforeSubmission;
        rules.insert(rules.end(), agent->Brain->OnResults.begin(), agent->Brain->OnResults.end());
        EXPECT_TRUE(agent->Brain->AfterSubmission.empty() && agent->Brain->WhenIdle.empty())
            << "these lists never run";
        for (const AgentExecutable& rule : rules) {
            SCOPED_TRACE(rule.CommandValue);
            // A rule without a condition that holds never runs.
            EXPECT_TRUE(conditions.contains(rule.ConditionKey)) << rule.ConditionKey;
            EXPECT_TRUE(commands.contains(rule.CommandKey)) << rule.CommandKey;
            used.insert(rule.ConditionKey);
            used.insert(rule.CommandKey);
            if (rule.ConditionKey == "if-is-set") {
                // ASSERT stops at the first if-is-set value without a leading "$", since substr(1)
                // would otherwise check a name missing its first letter.
                ASSERT_TRUE(rule.ConditionValue.starts_with("$"));
                EXPECT_TRUE(HasSlot(*agent, rule.ConditionValue.substr(1)));
            }
            // Every $name inside the command text must be one of the agent's slots, so a typo in a
            // prompt template fails here.
            for (const auto& name : References(rule.CommandValue)) {
                EXPECT_TRUE(HasSlot(*agent, name)) << "$" << name;
            }
            // An output command is optional; when present it may only put the answer into a slot
            // named with "$".
            if (!rule.OutputCmdKey.empty()) {
                EXPECT_EQ(rule.OutputCmdKey, "put-answer-in-memory");
                ASSERT_TRUE(rule.OutputCmdValue.starts_with("$"));
                EXPECT_TRUE(HasSlot(*agent, rule.OutputCmdValue.substr(1)));
                used.insert(rule.OutputCmdKey);
            }
            // Any rule with a chain level counts, whatever its value.
            if (!rule.ChainLevel.empty()) used.insert("chain-level");
        }
    }
    // Requiring the whole set means every allowed kind is exercised by some default agent, so
    // dropping the last use of one also fails.
    EXPECT_EQ(used, (std::set<std::string>{"if-is-set", "if-chain-level-is-equal", "append-prompt",
                                           "prepend-prompt", "run-query", "put-answer-in-memory",
                                           "chain-level"}));
}

// One prompt check: the agent's ID, the form values passed in, the typed query and the exact
// FullText expected.
struct PromptCase {
    std::string name;
    std::string agentID;
    agents::MemoryMap form;
    std::string query;
    std::string prompt;
};

std::vector<PromptCase> PromptCases() {
    // The writer's fixed opening, shared by both writer cases.
    const std::string writerRole =
        "You are a careful writing assistant. Unless I ask a question, reply with the finished "
        "text only, without remarks about it.\n\n";
    // In the second writer case the draft's own "$length" and "$tone" come back unreplaced, so
    // slot values inserted into a prompt are not scanned again; the last notes case shows an empty
    // slot adds no text at all.
    return {
        {"chat sends the query as typed",
         "orvu-default-chat",
         {},
         "What is a leap year?",
         "What is a leap year?"},
        {"explorer sends the query as typed",
         "orvu-default-explorer",
         {},
         "Tell me about tides",
         "Tell me about tides"},
        {"writer without a draft: role, request, tone and length",
         "orvu-default-writer",
         {{"tone", "friendly, warm"},
          {"length", "Keep it short: a few sentences at most."},
          {"draft", ""}},
         "Write a thank-you note to my neighbour.",
         writerRole + "Write a thank-you note to my neighbour.\n\nWrite in a friendly, warm "
                      "tone. Keep it short: a few sentences at most."},
        {"writer with a draft, whose own $ texts stay as typed",
         "orvu-default-writer",
         {{"tone", "formal, polite"},
          {"length", "Aim for two or three paragraphs."},
          {"draft", "We cut costs by $length and $tone."}},
         "Make it sound better",
         writerRole + "Here is my draft:\n\nWe cut costs by $length and $tone.\n\nWhat I would "
                      "like you to do with it: Make it sound better\n\nWrite in a formal, "
                      "polite tone. Aim for two or three paragraphs."},
        {"notes go before the question",
         "orvu-default-notes",
         {{"notes", "Dentist on Tuesday at 9.\nBring the insurance card."}},
         "When is my appointment?",
         "These are my notes:\n---\nDentist on Tuesday at 9.\nBring the insurance card.\n---\n"
         "Use them where they help.\n\nWhen is my appointment?"},
        {"empty notes add nothing",
         "orvu-default-notes",
         {{"notes", ""}},
         "When is my appointment?",
         "When is my appointment?"},
    };
}

TEST_F(DefaultAgentsTest, RulesShapeTheQueryIntoTheIntendedPrompt) {
    for (const PromptCase& c : PromptCases()) {
        SCOPED_TRACE(c.name);
        // Reloading per case gives each a fresh agent, so memory set by one case's form cannot
        // leak into the next.
        Reload();
        // Cleared as well, so index 0 is always this case's request.
        service.requests.clear();
        ByID(c.agentID).RequestCompletion(c.query, &c.form, "0", "#chatlist");
        ASSERT_EQ(service.requests.size(), 1u) << "no supporting query before the user's";
        EXPECT_EQ(service.requests[0].message.FullText, c.prompt);
        // UserText keeps the query as typed while FullText carries everything the rules added.
        EXPECT_EQ(service.requests[0].message.UserText, c.query);
    }
}

TEST_F(DefaultAgentsTest, ExplorerAsksForThreeFollowUpsIntoItsSuggestionsSlot) {
    Agent& explorer = ByID("orvu-default-explorer");
    std::vector<std::string> changed;
    // Records each slot name the agent reports as changed, so the test can show the follow-ups'
    // answer writes one slot exactly once.
    explorer.MemoryChangedCallback = [&](Agent&, const std::string& name) {
        changed.push_back(name);
    };

    explorer.RequestCompletion("Tell me about tides", nullptr, "0", "#chatlist");
    // The answer to request 0 arrives in two pieces; the history check below expects them joined
    // into one text.
    service.Answer(0, {"Tides are caused ", "mostly by the Moon."});

    ASSERT_EQ(service.requests.size(), 2u);
    const ogpt::Chat& followUp = service.requests[1].message;
    // The follow-up runs at chain level "1" and names "$followups" as where its answer goes.
    EXPECT_EQ(followUp.ChainLevel, "1");
    EXPECT_EQ(followUp.ResultDestination, "$followups");
    EXPECT_NE(followUp.FullText.find("exactly three"), std::string::npos);
    EXPECT_NE(followUp.FullText.find("own line"), std::string::npos);
    // The model sees the conversation that the follow-ups are about.
    ASSERT_EQ(service.requests[1].history.size(), 2u);
    EXPECT_EQ(service.requests[1].history[1].FullText, "Tides are caused mostly by the Moon.");

    // The pieces carry their own newlines, so the slot holds their plain concatenation, one
    // question per line.
    service.Answer(1, {"Why are there two tides a day?\n", "What are spring tides?\n",
                       "Do lakes have tides?"});

    EXPECT_EQ(explorer.GetFromMemory("followups"),
              "Why are there two tides a day?\nWhat are spring tides?\nDo lakes have tides?");
    // A single callback, for "followups" alone: no other slot changed.
    EXPECT_EQ(changed, std::vector<std::string>{"followups"});
    EXPECT_EQ(service.requests.size(), 2u) << "the follow-ups' answer starts nothing more";
    EXPECT_EQ(explorer.Chats.size(), 2u) << "the follow-ups stay out of the conversation";

    // Asking one of them starts the next round.
    explorer.RequestCompletion("What are spring tides?", nullptr, "0", "#chatlist");
    // Request 2 is the user's new question; answering it must start request 3, a fresh follow-up
    // into the same slot.
    service.Answer(2, {"When Sun and Moon line up."});
    ASSERT_EQ(service.requests.size(), 4u);
    EXPECT_EQ(service.requests[3].message.ResultDestination, "$followups");
}

// The user guide's example agent is meant to be copied as it stands.
TEST_F(DefaultAgentsTest, TheUserGuidesExampleAgentLoadsAndWorks) {
    // Only the first "```json" fenced block of the README is tested.
    const std::string readme = testing_support::ReadAll(ORVU_SOURCE_DIR "/README.md");
    const std::string fence = "```json\n";
    auto begin = readme.find(fence);
    ASSERT_NE(begin, std::string::npos);
    begin += fence.size();
    // The search starts after the opening fence, so it finds that block's closing fence.
    auto end = readme.find("```", begin);
    ASSERT_NE(end, std::string::npos);

    auto agent = agents::LoadAgentText(readme.substr(begin, end - begin), "");
    // A null result means the README text did not load as an agent.
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->Widgets.size(), 4u);
    // Only the "language" slot gets a form value; the FullText check shows it substituted into the
    // example's prompt.
    agents::MemoryMap form = {{"language", "German"}};
    agent->RequestCompletion("Good morning", &form, "0", "#chatlist");
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].message.FullText, "Translate into German:\n\nGood morning");
}

}  // namespace
