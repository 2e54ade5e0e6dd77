/*
 * Checks how agents are read from JSON. LoadAgents fills the shared agents::Agents list from the
 * .json files of one folder, FindAgentByID searches that list, and LoadAgentText turns one text
 * and its path into an Agent or null. The folder tests empty the shared list around each test. The
 * LoadAgentText tests run tables of small texts, each wrapped in an object with "enabled": true
 * and traced by SCOPED_TRACE, to fix the key rules: keys match in any case, a later key of the
 * right type replaces an earlier one, and a value of the wrong type is passed over.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent.hpp"
#include "support/temp_dir.hpp"

namespace {

using agents::Agent;
using agents::AgentExecutable;
using agents::LoadAgentText;
using testing_support::TempDir;

// ORVU_TEST_DATA has to be defined when compiling; it names the folder of fixture files.
const std::string dataFolder = ORVU_TEST_DATA;

class LoadAgentsTest : public ::testing::Test {
protected:
    // Agents is global, so it is emptied before and after each test: leftovers would change names,
    // order and ID lookups here, and agents loaded here must not reach later tests.
    void SetUp() override { agents::Agents.clear(); }
    void TearDown() override { agents::Agents.clear(); }

    // Names come in list order, so one comparison checks both which agents loaded and their order.
    static std::vector<std::string> LoadedNames() {
        std::vector<std::string> names;
        for (const auto& agent : agents::Agents) names.push_back(agent->Name);
        return names;
    }
};

TEST_F(LoadAgentsTest, LoadsEnabledJsonFilesInByteOrderOfTheirNames) {
    // The folder also holds c.txt, Agent.JSON, notes.json.bak, a directory x.json, a file with
    // a syntax error, and files whose "enabled" is false, the string "true" or missing.
    agents::LoadAgents(dataFolder + "/folder");

    // The order follows the bytes of the file names, not the agent names; every other entry of the
    // folder, however close to an enabled .json file, loads nothing.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"dot", "Z", "A", "B"}));
    ASSERT_EQ(agents::Agents.size(), 4u);
    // Index 2 is the agent read from a.json: File is its full path, Folder the path's parent, and
    // it gets a brain but no chats.
    const Agent& a = *agents::Agents[2];
    EXPECT_EQ(a.File, dataFolder + "/folder/a.json");
    EXPECT_EQ(a.Folder, dataFolder + "/folder");
    ASSERT_NE(a.Brain, nullptr);
    EXPECT_TRUE(a.Chats.empty());
}

TEST_F(LoadAgentsTest, FindAgentByIDReturnsTheFirstAgentWithThatIdentifier) {
    agents::LoadAgents(dataFolder + "/folder");

    // Two agents share "dup"; the one earlier in list order, A, is returned.
    ASSERT_NE(agents::FindAgentByID("dup"), nullptr);
    EXPECT_EQ(agents::FindAgentByID("dup")->Name, "A");
    EXPECT_EQ(agents::FindAgentByID("zed")->Name, "Z");
    // IDs are compared exactly, unlike JSON keys, so a change of case finds nothing.
    EXPECT_EQ(agents::FindAgentByID("DUP"), nullptr);
    EXPECT_EQ(agents::FindAgentByID("")->Name, "dot");  // it has no "globalID"
    EXPECT_EQ(agents::FindAgentByID("nobody"), nullptr);
}

TEST_F(LoadAgentsTest, FolderThatCannotBeListedLeavesTheListAsItWas) {
    // An empty folder loads nothing; the calls after that show that a missing path and a path to a
    // plain file leave a filled list as it was instead of emptying it.
    TempDir empty;
    agents::LoadAgents(empty.path());
    EXPECT_TRUE(agents::Agents.empty());

    agents::LoadAgents(dataFolder + "/folder");
    std::size_t loaded = agents::Agents.size();
    agents::LoadAgents(empty / "missing");
    agents::LoadAgents(dataFolder + "/folder/a.json");  // a file, not a folder
    EXPECT_EQ(agents::Agents.size(), loaded);
}

TEST_F(LoadAgentsTest, FilesThatCannotBeOpenedAreSkippedSilently) {
    TempDir folder;
    folder.Write("a.json", R"({"enabled": true, "name": "first"})");
    // b.json points at a file that does not exist, so it is listed but cannot be opened; loading
    // goes on with c.json.
    std::filesystem::create_symlink(folder / "nowhere", folder / "b.json");
    folder.Write("c.json", R"({"enabled": true, "name": "last"})");

    // The trailing double slash checks that the stored File path is normalised.
    agents::LoadAgents(folder.path() + "//");

    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(agents::Agents[0]->File, folder / "a.json");  // cleaned of the double slash
}

TEST(LoadAgentTextTest, FullFileFillsEveryPartOfTheAgent) {
    std::string text = testing_support::ReadAll(dataFolder + "/full_agent.json");
    // The expected File and Folder show the "." and ".." parts of this path resolved.
    auto agent = LoadAgentText(text, "/agents/./sub/../helper.json");
    ASSERT_NE(agent, nullptr);

    EXPECT_EQ(agent->Name, "Helper");
    EXPECT_EQ(agent->Image, "helper.png");
    EXPECT_EQ(agent->GlobalID, "helper-1");
    EXPECT_EQ(agent->File, "/agents/helper.json");
    EXPECT_EQ(agent->Folder, "/agents");
    EXPECT_EQ(agent->ChainDepth, 2);
    EXPECT_TRUE(agent->Chats.empty());

    // Widget objects keep their text exactly as written, inner white space included.
    EXPECT_EQ(agent->Widgets, (std::vector<std::string>{
                                  R"({"type": "label",  "text": "a [tricky] \"one\" }"})",
                                  "{\n      \"type\":\"textarea\", \"memory\": \"topic\"\n    }",
                                  "[1, [2, {}]]", "\"plain\"", "null"}));

    const agents::AgentBrain& brain = *agent->Brain;
    EXPECT_EQ(brain.FullChatHistory, "history");
    EXPECT_EQ(brain.WhereAmI.Plot, "plot");
    EXPECT_EQ(brain.WhereAmI.CuriousityPlotInfo, 4);
    ASSERT_EQ(brain.KnownPeople.size(), 1u);
    EXPECT_EQ(brain.KnownPeople[0].Age, 40);

    // The brain's slots are dropped; elements that are not objects, or hold wrong types,
    // still give a slot.
    ASSERT_EQ(brain.Memory.size(), 3u);
    // A slot read from an object keeps every field it names, Dirty included, so a file can hand in
    // a slot already marked.
    EXPECT_EQ(brain.Memory[0].Name, "topic");
    EXPECT_EQ(brain.Memory[0].Value, "cats");
    EXPECT_EQ(brain.Memory[0].Size, 100);
    EXPECT_TRUE(brain.Memory[0].Dirty);
    EXPECT_EQ(brain.Memory[0].OverflowBehavior, "trim");
    // Fields these two elements could not supply stay empty or zero, while a value of the right
    // type, as in slot 2, is still read.
    EXPECT_EQ(brain.Memory[1].Name, "");
    EXPECT_EQ(brain.Memory[1].Value, "");
    EXPECT_EQ(brain.Memory[2].Name, "");
    EXPECT_EQ(brain.Memory[2].Value, "typed badly");
    EXPECT_EQ(brain.Memory[2].Size, 0);

    // Goals and rules of the brain come first, those of the lists after them.
    ASSERT_EQ(brain.AgentGoals.size(), 2u);
    // Entries from the brain object come before those of the top-level goals list.
    EXPECT_EQ(brain.AgentGoals[0].Name, "brain goal");
    EXPECT_EQ(brain.AgentGoals[1].Description, "second");
    ASSERT_EQ(brain.BeforeSubmission.size(), 2u);
    // An AgentExecutable holds seven strings: condition key and value, command key and value,
    // storing key and value, and chain level.
    EXPECT_EQ(brain.BeforeSubmission[0],
              (AgentExecutable{"if-is-set", "$topic", "append-prompt", " (brain)", "", "", ""}));
    EXPECT_EQ(brain.BeforeSubmission[1], (AgentExecutable{"if-is-set", "$topic", "prepend-prompt",
                                                          "About $topic: ", "", "", ""}));
    ASSERT_EQ(brain.OnResults.size(), 2u);
    EXPECT_EQ(brain.OnResults[0].ChainLevel, "7");
    EXPECT_EQ(brain.OnResults[1], (AgentExecutable{"if-chain-level-is-equal", "0", "run-query", "Q",
                                                   "put-answer-in-memory", "$notes", "1"}));
    ASSERT_EQ(brain.AfterSubmission.size(), 1u);
    EXPECT_EQ(brain.AfterSubmission[0].CommandValue, "after");
    ASSERT_EQ(brain.WhenIdle.size(), 1u);
    EXPECT_EQ(brain.WhenIdle[0].CommandValue, "idle");
}

// Only the literal true enables, the key matches in any case, and of two such keys the later
// decides. Text that is not one well-formed object (a trailing comma, a second value, an array,
// nothing at all) gives null.
TEST(LoadAgentTextTest, OnlyTheJsonValueTrueEnablesAnAgent) {
    struct Case {
        std::string text;
        bool loads;
    };
    const std::vector<Case> cases = {
        {R"({"enabled": true})", true},
        {R"({"ENABLED": true})", true},
        {R"({"enabled": false})", false},
        {R"({"enabled": "true"})", false},
        {R"({"enabled": 1})", false},
        {R"({"enabled": null})", false},
        {R"({"name": "x"})", false},
        {R"({"enabled": true, "enabled": false})", false},
        {R"({"enabled": false, "Enabled": true})", true},
        {R"({"enabled": true,})", false},
        {R"({"enabled": true} {})", false},
        {R"([{"enabled": true}])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LoadAgentText(c.text, "a.json") != nullptr, c.loads);
    }
}

TEST(LoadAgentTextTest, KeysMatchExactlyFirstThenInAnyCaseAndTheLaterOneWins) {
    struct Case {
        std::string members;
        std::string name;
    };
    const std::vector<Case> cases = {
        {R"("NAME": "upper")", "upper"},
        {R"("name": "exact", "NAME": "later")", "later"},
        {R"("NAME": "earlier", "name": "exact")", "exact"},
        {R"("name": "kept", "name": 5)", "kept"},
        {R"("name": "kept", "name": null)", "kept"},
        // A tile needs a name: one that is not a string gives way to the file's.
        {R"("name": ["wrong"], "image": "still read")", "a.json"},
        {R"("Name": "a\u0000b")", std::string("a\0b", 3)},
        {"\"name\": \"bad \xff byte\"", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        auto agent = LoadAgentText(R"({"enabled": true, )" + c.members + "}", "a.json");
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->Name, c.name);
    }
    // A name that is not a string does not stop the keys after it: image is still read.
    auto agent = LoadAgentText(R"({"enabled": true, "name": [1], "image": "still read"})", "");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->Image, "still read");
}

// Each widget is the raw text of one element of the chosen array, white space between elements
// dropped. A later array wins, a later value that is not an array is passed over, and only a
// top-level key counts, not one inside a nested object or a string.
TEST(LoadAgentTextTest, WidgetsComeFromTheArrayThatTheKeyRulesChoose) {
    struct Case {
        std::string members;
        std::vector<std::string> widgets;
    };
    // In the last case 0xC3 has no continuation byte after it, so it alone becomes U+FFFD and '('
    // stays.
    const std::vector<Case> cases = {
        {R"("widgets": [])", {}},
        {R"("widgets": [ ])", {}},
        {R"("Widgets": [1])", {"1"}},
        {R"("widgets": [1], "WIDGETS": [2])", {"2"}},
        {R"("WIDGETS": [2], "widgets": [1])", {"1"}},
        {R"("widgets": [1], "widgets": {"a": 1})", {"1"}},
        {R"("widgets": [1], "widgets": null)", {"1"}},
        {R"("widgets": "[1]")", {}},
        // Keys and values before the array hold brackets, commas and quotes.
        {R"("x": {"widgets": [9]}, "y": "],\"widgets\"", "widgets": [true,false])",
         {"true", "false"}},
        {R"("widgets": [-1.5e3 , "a,b" ,{"k":[]}])", {"-1.5e3", R"("a,b")", R"({"k":[]})"}},
        {"\"widgets\": [\"\xc3\x28\"]", {"\"\xEF\xBF\xBD(\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        auto agent = LoadAgentText(R"({"enabled": true, )" + c.members + "}", "a.json");
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->Widgets, c.widgets);
    }
}

// A parser that recursed once per level could exhaust the stack at this depth; the nested widget
// must still come back as its exact text, and the nested memory element must still give one slot.
TEST(LoadAgentTextTest, DeeplyNestedValuesLoadWithoutExhaustingTheStack) {
    constexpr int kDepth = 100000;
    std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
    auto agent = LoadAgentText(R"({"enabled": true, "widgets": [)" + nested + R"(, 2],)" +
                                   R"("memory": [)" + nested + "]}",
                               "a.json");
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->Widgets.size(), 2u);
    EXPECT_EQ(agent->Widgets[0], nested);
    EXPECT_EQ(agent->Widgets[1], "2");
    EXPECT_EQ(agent->Brain->Memory.size(), 1u);

    // The same depth left unclosed, with the object never ending, must give null.
    EXPECT_EQ(LoadAgentText(R"({"enabled": true, "x": )" + std::string(kDepth, '['), "a.json"),
              nullptr);
}

// A key starting with exactly "if-" sets the condition pair, one starting with "put-" the storing
// pair, the exact key "chain-level" the chain level, and any other key the command pair. The
// prefixes are case sensitive, so "IF-is-set" and "Chain-Level" are commands; a later key of the
// same form replaces the earlier; a rule that is not an object still adds one empty rule.
TEST(LoadAgentTextTest, RuleKeysFillTheRuleByTheirForm) {
    struct Case {
        std::string rule;
        AgentExecutable expected;
    };
    const std::vector<Case> cases = {
        {R"({"if-is-set": "$t", "append-prompt": "x", "chain-level": "1",
             "put-answer-in-memory": "$m"})",
         {"if-is-set", "$t", "append-prompt", "x", "put-answer-in-memory", "$m", "1"}},
        {R"({"if": "a"})", {"", "", "if", "a", "", "", ""}},
        {R"({"put": "b"})", {"", "", "put", "b", "", "", ""}},
        {R"({"if-": "c"})", {"if-", "c", "", "", "", "", ""}},
        {R"({"put-": "d"})", {"", "", "", "", "put-", "d", ""}},
        {R"({"IF-is-set": "e"})", {"", "", "IF-is-set", "e", "", "", ""}},
        {R"({"Chain-Level": "2"})", {"", "", "Chain-Level", "2", "", "", ""}},
        {R"({"chain-level-x": "3"})", {"", "", "chain-level-x", "3", "", "", ""}},
        {R"({"if-a": "1", "if-b": "2"})", {"if-b", "2", "", "", "", "", ""}},
        // Values that are not strings are skipped; the rest of the rule stays.
        {R"({"if-is-set": 5, "run-query": "q", "chain-level": null, "put-x": {"a": "b"}})",
         {"", "", "run-query", "q", "", "", ""}},
        {R"({})", {}},
        {R"("run-query")", {}},
        {R"(["run-query", "q"])", {}},
        {R"(7)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The rule is the only element of when-idle, so WhenIdle holds exactly one rule even when
        // the element supplies nothing.
        auto agent = LoadAgentText(R"({"enabled": true, "when-idle": [)" + c.rule + "]}", "");
        ASSERT_NE(agent, nullptr);
        ASSERT_EQ(agent->Brain->WhenIdle.size(), 1u);
        EXPECT_EQ(agent->Brain->WhenIdle[0], c.expected);
    }
}

// Of "MEMORY" and "memory" only the later list is used, not a merge of both; a later goals value
// that is not a list keeps the earlier one; "Before-Submit" fills BeforeSubmission; a when-result
// that is not a list leaves OnResults empty.
TEST(LoadAgentTextTest, ListsFollowTheKeyRulesToo) {
    auto agent = LoadAgentText(R"({"enabled": true,
        "MEMORY": [{"name": "a"}],
        "memory": [{"Name": "b"}, {"NAME": "c", "value": "v"}],
        "goals": [{"Name": "g"}], "goals": "not a list",
        "Before-Submit": [{"append-prompt": "!"}],
        "when-result": 3})",
                               "");
    ASSERT_NE(agent, nullptr);
    const agents::AgentBrain& brain = *agent->Brain;
    ASSERT_EQ(brain.Memory.size(), 2u);
    EXPECT_EQ(brain.Memory[0].Name, "b");
    EXPECT_EQ(brain.Memory[1].Name, "c");
    EXPECT_EQ(brain.Memory[1].Value, "v");
    ASSERT_EQ(brain.AgentGoals.size(), 1u);
    EXPECT_EQ(brain.AgentGoals[0].Name, "g");
    ASSERT_EQ(brain.BeforeSubmission.size(), 1u);
    EXPECT_EQ(brain.BeforeSubmission[0].CommandKey, "append-prompt");
    EXPECT_TRUE(brain.OnResults.empty());
}

// A brain of null, a number or an array leaves the agent's own brain, which the top-level goals
// list still fills.
TEST(LoadAgentTextTest, BrainAndPathKeysOfTheFile) {
    // A null brain keeps the brain; a brain of the wrong type is ignored.
    for (const char* brain : {"null", "5", "[]"}) {
        SCOPED_TRACE(brain);
        auto agent = LoadAgentText(std::string(R"({"enabled": true, "Brain": )") + brain +
                                       R"(, "goals": [{"Name": "g"}]})",
                                   "/a/b.json");
        ASSERT_NE(agent, nullptr);
        ASSERT_NE(agent->Brain, nullptr);
        EXPECT_EQ(agent->Brain->AgentGoals.size(), 1u);
    }

    // The file and Folder keys replace the values taken from the path, the later ChainDepth of 1.5
    // is passed over so 4 stays, and both brain objects apply, each setting its own field.
    auto agent = LoadAgentText(R"({"enabled": true, "file": "/else/where.json",
                                   "Folder": "/else", "chaindepth": 4, "ChainDepth": 1.5,
                                   "Brain": {"currentPerson": 3},
                                   "brain": {"currentChat": "merged"}})",
                               "/a/b.json");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->File, "/else/where.json");
    EXPECT_EQ(agent->Folder, "/else");
    EXPECT_EQ(agent->ChainDepth, 4);
    EXPECT_EQ(agent->Brain->CurrentPerson, 3);
    EXPECT_EQ(agent->Brain->CurrentChat, "merged");

    // A path with no folder part gives "." as Folder.
    auto relative = LoadAgentText(R"({"enabled": true})", "b.json");
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->Folder, ".");
}

}  // namespace
