// Agent files that are broken, huge or hostile, side by side with ordinary ones in the agents
// folder: the ordinary ones still load, and nothing crashes or stalls.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

std::string agentNamed(const std::string& name, const std::string& moreMembers = {}) {
    // The "j" raw-string delimiter is needed because the rule text contains ")\"", which would end
    // an R"( literal; moreMembers goes straight after the rule array, so it must begin with ", ".
    return R"({"enabled": true, "name": ")" + name + R"(", "memory": [{"Name": "topic"}],)" +
           R"j( "before-submit": [{"if-is-set": "$topic", "append-prompt": " ($topic)"}])j" +
           moreMembers + "}";
}

std::string binaryGarbage(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    std::string bytes(size, '\0');
    // Each byte is the low byte of one 32-bit draw.
    for (char& byte : bytes) byte = static_cast<char>(random());
    bytes[0] = '{';  // starts like an object, so the parser gets past the first byte
    return bytes;
}

class HostileAgentFiles : public ::testing::Test {
protected:
    void SetUp() override { agents::Agents.clear(); }
    void TearDown() override { agents::Agents.clear(); }
};

TEST_F(HostileAgentFiles, OrdinaryAgentsLoadBesideThem) {
    // Arrays nested 100000 deep, all closed, check that deep input neither crashes nor stalls the
    // load.
    constexpr int kDepth = 100000;
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    const std::string bigValue(50 * 1024 * 1024, 'x');

    TempDir folder;
    folder.Write("a.json", agentNamed("first"));
    folder.Write("b-empty.json", "");
    folder.Write("c-garbage.json", binaryGarbage(64 * 1024));
    // The NUL is added with std::string(1, '\0') because a NUL inside a literal joined with +
    // would cut the text short at that point.
    folder.Write("d-nul-inside.json",
                 std::string(R"({"enabled": true, "name": "nul)") + std::string(1, '\0') + R"("})");
    folder.Write("e-huge.json",
                 agentNamed("huge", R"(, "goals": [{"Name": ")" + bigValue + R"("}])"));
    // At 50 MB this file is both over the size limit and garbage.
    folder.Write("f-huge-garbage.json", binaryGarbage(50 * 1024 * 1024));
    folder.Write("g-nested.json", arrays);
    folder.Write("h-nested-inside.json",
                 agentNamed("nested", R"(, "widgets": [{"type": "box", "Contents": [)" + arrays +
                                          "]}], \"after-submit\": [" + arrays + "]"));
    folder.Write("i-unclosed.json",
                 R"({"enabled": true, "name": "open", "widgets": )" + std::string(kDepth, '['));
    folder.Write("j-bad-utf8.json",
                 agentNamed("bad \xff\xfe utf8 \xc3",
                            ", \"when-result\": [{\"run-query\": \"\xed\xa0\x80\"}]"));
    folder.Write("z.json", agentNamed("last"));

    agents::LoadAgents(folder.path());

    std::vector<std::string> names;
    for (const auto& agent : agents::Agents) names.push_back(agent->Name);
    // Each invalid byte in the written name becomes the same three-byte sequence, so this agent
    // loads with its name changed rather than being refused.
    const std::string bad = "bad \xef\xbf\xbd\xef\xbf\xbd utf8 \xef\xbf\xbd";
    // The 50 MB agent is beyond the file size limit and refused unread.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "nested", bad, "last"}));
    // The sizes must match before Agents[1] and Agents[2] are read.
    ASSERT_EQ(agents::Agents.size(), 4u);

    const agents::Agent& nested = *agents::Agents[1];
    ASSERT_EQ(nested.Widgets.size(), 1u);
    EXPECT_EQ(nested.Brain->AfterSubmission.size(), 1u);
    // The deep array given as an after-submit rule loads as one empty rule, and the deeply nested
    // widget contents still leave one widget.
    EXPECT_EQ(nested.Brain->AfterSubmission[0], agents::AgentExecutable{});

    const agents::Agent& badUtf8 = *agents::Agents[2];
    ASSERT_EQ(badUtf8.Brain->OnResults.size(), 1u);
    // Each of the three bytes of the run-query text becomes one replacement sequence.
    EXPECT_EQ(badUtf8.Brain->OnResults[0].CommandValue, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");

    // Every loaded agent still shapes a query with its rules.
    for (const auto& agent : agents::Agents) {
        agents::MemoryMap form{{"topic", "cats"}};
        // The "nested" and bad-UTF-8 agents also carry agentNamed's topic rule, so all four give
        // "q (cats)".
        EXPECT_EQ(agent->ApplyBeforeSubmission("q", &form), "q (cats)") << agent->Name;
    }
}

}  // namespace
